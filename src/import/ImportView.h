#pragma once
// What the import tells whoever watches it: the work list as it changes, the progress of the file
// and of the bill in hand, and what each rule run did. The window shows it on its controls (from
// its own thread), the unattended run prints it. The import never reads anything back from a view.

#include <cstdint>
#include <string>

namespace tarnwick::import {

class TWorkList;

struct TColor {
    std::uint8_t Red = 0, Green = 0, Blue = 0;
    bool operator==(const TColor&) const = default;
};
// The colour of a row that the walk has reached: red and green at full, no blue.
constexpr TColor clYellow{255, 255, 0};
// The colour of the row whose rule failed.
constexpr TColor clFailedRow{255, 160, 160};

// A progress figure: a maximum and a position.
class IProgressBar {
public:
    virtual ~IProgressBar() = default;
    virtual int Max() const = 0;
    virtual void SetMax(int max) = 0;
    virtual int Position() const = 0;
    virtual void SetPosition(int position) = 0;
};

// A progress figure as plain numbers.
class TProgressModel : public IProgressBar {
public:
    int Max() const override { return max_; }
    void SetMax(int max) override { max_ = max; }
    int Position() const override { return position_; }
    void SetPosition(int position) override { position_ = position; }

private:
    int max_ = 100;
    int position_ = 0;
};

// What the walk tells the view about a row it reaches.
enum class TRowOutcome {
    AlreadyDone,  // done already (a bill master took it): passed over
    NoRule,       // taken up; its table name matches no rule
    Rule,         // taken up; its rule runs next
};

// What one rule run did with its row's file, told once it ends (a failed run too). A bill's
// counts are its bills and their lines together.
struct TRowResult {
    int Row = 0;
    std::string Table;
    std::string Path;
    std::string Rule;  // "full replace", "keyed" or "bill"
    int Read = 0, Inserted = 0, Updated = 0, Skipped = 0, Refused = 0;
    double Seconds = 0;
    bool Failed = false;
};

class IImportView {
public:
    virtual ~IImportView() = default;
    // The work list was built anew from the listed files.
    virtual void WorkListBuilt(const TWorkList& /*list*/) {}
    // Row `row` (1-based) of the work list changed its state.
    virtual void ItemChanged(const TWorkList& /*list*/, int /*row*/) {}
    // The records of the file in hand, and the lines of the bill in hand.
    virtual IProgressBar& FileProgress() = 0;
    virtual IProgressBar& BillProgress() = 0;

    virtual void RowReached(int /*row*/, const std::string& /*table*/, const std::string& /*path*/,
                            TRowOutcome /*outcome*/) {}
    virtual void RuleFinished(int /*row*/, const std::string& /*table*/, const std::string& /*summary*/) {}
    virtual void RowResult(const TRowResult& /*result*/) {}
};

}  // namespace tarnwick::import
