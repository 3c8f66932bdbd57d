#pragma once
// The work list: one item per listed file, in listing order, with the routing its name carries
// (prefix, table, remainder), its state in the walk and what its rule did. The list, import and
// clear stages own it and change it; the grid, the text boxes, the console lines and the run
// history only show it. The walk hands each waiting item's file to its import rule.

#include <string>
#include <string_view>
#include <vector>

#include "import/ImportView.h"
#include "import/RuleTable.h"

namespace tarnwick::import {

// The grid's column 0 of an item that was taken up.
inline constexpr std::string_view kDoneMark = "*";

enum class TWorkState {
    Waiting,     // not reached yet
    Importing,   // its rule runs
    Done,        // its rule ended normally
    Failed,      // its rule failed: the walk ended here
    NoRule,      // its table name matches no rule: passed over
    WithMaster,  // a bill detail file, taken by its master before the walk reached it
};

struct TWorkItem {
    int Row = 0;            // 1-based: the grid row and the sequence number shown
    std::string Path;       // the listed line, normally the file's full path
    std::string Prefix;     // the file name up to the first "__"
    std::string Table;      // between the first and the second "__": selects the rule
    std::string Rest;       // after the second "__", extension included
    TWorkState State = TWorkState::Waiting;
    bool Reached = false;   // the walk came to it (shown yellow)
    TRowResult Result;      // what its rule did, once it ended

    // Taken up, by the walk or by a bill master: the grid shows the done mark.
    bool Marked() const { return State != TWorkState::Waiting; }
};

class TWorkList {
public:
    TWorkList() = default;
    // One item per line, in order.
    explicit TWorkList(const std::vector<std::string>& lines);

    int Count() const { return static_cast<int>(items_.size()); }
    TWorkItem& Item(int row) { return items_.at(static_cast<std::size_t>(row - 1)); }
    const TWorkItem& Item(int row) const { return items_.at(static_cast<std::size_t>(row - 1)); }
    const std::vector<TWorkItem>& Items() const { return items_; }
    // The rows whose table name equals `table` exactly, in order.
    std::vector<int> RowsOf(std::string_view table) const;
    bool HasTable(std::string_view table) const { return !RowsOf(table).empty(); }

private:
    std::vector<TWorkItem> items_;
};

// The text the grid shows in column `col` (0 to 4) of an item: the sequence number or the done
// mark, the path, the prefix, the table name, the remainder.
std::string CellText(const TWorkItem& item, int col);
// The colour of an item's row: none (false) before the walk reached it.
bool RowColour(const TWorkItem& item, TColor& colour);

struct TFileNameParts {
    std::string Prefix;
    std::string TableName;
    std::string Remainder;
};

// The file name of a listed line: the part after its last "/", the only folder separator here
// ("\" and ":" are ordinary characters of a name).
std::string_view FileNameOf(std::string_view line);
// Splits a file name "prefix__TABLE__remainder" into its three parts.
TFileNameParts SplitFileName(std::string_view fileName);

// Walks the items in order: each one is reached (yellow), and a waiting one is taken up and its
// rule run. A rule's failure marks its item failed and leaves the walk at once. The view hears of
// every change.
void WalkWorkList(TWorkList& list, IImportView& view, const TRuleTable& rules);

}  // namespace tarnwick::import
