/*
 * Turns the listed lines into work items, splitting each file name at "__" into prefix, table and
 * remainder, and gives the grid each item's cell text and row colour. WalkWorkList then goes
 * through the items in row order. It sets Reached and State on each item and tells the view after
 * each change, so the grid follows the walk. It runs the rule found for the item's table name, and
 * the first rule that throws ends the walk.
 */
#include "import/WorkList.h"

#include <exception>

#include "base/StopRequest.h"

namespace tarnwick::import {

namespace {

constexpr std::string_view kSeparator = "__";

// Byte length of the UTF-8 character that starts `text` (1 for a stray byte).
std::size_t FirstCharLength(std::string_view text) {
    // An empty rest gives 0, so remove_prefix in TakeUpToSeparator changes nothing.
    if (text.empty()) return 0;
    std::size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    return n;
}

// Takes the text before the first "__" and drops it with the separator. Without a separator the
// head is empty and the first character is dropped all the same, as the stores have always seen
// it in the grid; a whole UTF-8 character goes, never half of one.
std::string TakeUpToSeparator(std::string_view& rest) {
    const auto at = rest.find(kSeparator);
    if (at == std::string_view::npos) {
        // For "abc" with no "__", the head is empty and rest becomes "bc".
        rest.remove_prefix(FirstCharLength(rest));
        return {};
    }
    std::string head(rest.substr(0, at));
    rest.remove_prefix(at + kSeparator.size());
    return head;
}

}  // namespace

TWorkList::TWorkList(const std::vector<std::string>& lines) {
    items_.reserve(lines.size());
    for (const std::string& line : lines) {
        TWorkItem item;
        // Row is the 1-based position, matching Item(row), which indexes row - 1.
        item.Row = static_cast<int>(items_.size()) + 1;
        item.Path = line;
        // For "/in/s1__ITEM__x.cds": file name "s1__ITEM__x.cds", prefix "s1", table "ITEM",
        // remainder "x.cds".
        TFileNameParts parts = SplitFileName(FileNameOf(line));
        item.Prefix = std::move(parts.Prefix);
        item.Table = std::move(parts.TableName);
        item.Rest = std::move(parts.Remainder);
        items_.push_back(std::move(item));
    }
}

std::vector<int> TWorkList::RowsOf(std::string_view table) const {
    std::vector<int> rows;
    for (const TWorkItem& item : items_)
        if (item.Table == table) rows.push_back(item.Row);
    return rows;
}

std::string CellText(const TWorkItem& item, int col) {
    switch (col) {
        // Marked means any state other than Waiting, so Done, Failed, NoRule and WithMaster all
        // show the mark.
        case 0: return item.Marked() ? std::string(kDoneMark) : std::to_string(item.Row);
        case 1: return item.Path;
        case 2: return item.Prefix;
        case 3: return item.Table;
        case 4: return item.Rest;
        default: return {};
    }
}

bool RowColour(const TWorkItem& item, TColor& colour) {
    if (!item.Reached) return false;
    // A reached row is yellow unless its rule failed.
    colour = item.State == TWorkState::Failed ? clFailedRow : clYellow;
    return true;
}

std::string_view FileNameOf(std::string_view line) {
    const auto cut = line.rfind('/');
    return cut == std::string_view::npos ? line : line.substr(cut + 1);
}

TFileNameParts SplitFileName(std::string_view fileName) {
    TFileNameParts parts;
    std::string_view rest = fileName;
    parts.Prefix = TakeUpToSeparator(rest);
    // For "a__B" the second split finds no separator: the table is empty, "B" is dropped and the
    // remainder is empty.
    parts.TableName = TakeUpToSeparator(rest);
    parts.Remainder = std::string(rest);
    return parts;
}

void WalkWorkList(TWorkList& list, IImportView& view, const TRuleTable& rules) {
    for (int row = 1; row <= list.Count(); ++row) {
        // A stop is checked before each row, so a stop asked for during a rule takes effect at the
        // next row at the latest.
        ThrowIfStopRequested();
        TWorkItem& item = list.Item(row);
        item.Reached = true;
        // A marked item is reported as already done and its rule is not run again.
        if (item.Marked()) {
            view.ItemChanged(list, row);
            view.RowReached(row, item.Table, item.Path, TRowOutcome::AlreadyDone);
            continue;
        }
        const TImportRule* rule = rules.Find(item.Table);
        item.State = rule != nullptr ? TWorkState::Importing : TWorkState::NoRule;
        view.ItemChanged(list, row);
        view.RowReached(row, item.Table, item.Path, rule != nullptr ? TRowOutcome::Rule : TRowOutcome::NoRule);
        if (rule == nullptr) continue;
        TImportContext context{view, list, row, item.Table, item.Path};
        try {
            (*rule)(context);
        } catch (...) {
            // The item is marked failed and shown before the exception goes on, so the walk ends
            // with later items still Waiting.
            list.Item(row).State = TWorkState::Failed;
            view.ItemChanged(list, row);
            throw;
        }
        // Done is set only when the rule returns normally.
        list.Item(row).State = TWorkState::Done;
        view.ItemChanged(list, row);
    }
}

}  // namespace tarnwick::import
