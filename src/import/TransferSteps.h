#pragma once
// The steps every import rule is made of: load a file, open the target rows through
// ClientDataSet2 (the whole table, the rows of one key, or those of a block of keys), copy a
// record's fields by name (mapped once per file), apply one record's change or a block's changes
// at once, and walk a file's records with the file's progress bar following them.
// A TTransfer lives for one rule run; it uses the data module and the view it is given (both
// outlive it) and counts what the run did. Every failure is raised; a record the database
// refuses is not a failure: it is counted and kept in rejected/ (see RejectedRecords.h).

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "import/ImportData.h"
#include "import/ImportTransaction.h"
#include "import/ImportView.h"

namespace tarnwick::import {

struct TRuleCounts {
    int Read = 0;      // records visited
    int Inserted = 0;  // new rows written
    int Updated = 0;   // existing rows written
    int Skipped = 0;   // passed over by the presence check
    int Refused = 0;   // refused by the database, kept in rejected/
    std::string Summary() const;
};

// Field names are compared as the datasets compare them: ASCII letters without case.
struct TFieldNameLess {
    bool operator()(std::string_view a, std::string_view b) const;
};
using TFieldNames = std::set<std::string, TFieldNameLess>;

// A file of 0 bytes holds no packet. Missing files answer false: loading them reports the failure.
bool IsEmptyFile(const std::string& path);

// Removes leading and trailing blanks and control characters.
std::string_view TrimBlanks(std::string_view text);

// Which field of a file each field of the table takes its value from, worked out once for a file
// and a table: a record's copy then looks up no names. Fields of the same type and size (text of
// the same byte size, integers, BCD of the same precision and places, dates and times) copy
// their stored form; the others go through a value, with that type's checks.
class TFieldMap {
public:
    // Every field of `target` but the excluded ones takes the same-named field of `source`
    // (names compared as the datasets do); a missing one fails as a lookup by name fails.
    void Build(const TDataSet& target, const TDataSet& source, const TFieldNames& excluded);
    bool Built() const { return built_; }
    // The current record of `source` into the record being edited or inserted in `target`.
    void Copy(const TDataSet& source, const TDataSet& target);
    // Every field copies its stored form: whole records can be copied by the dataset at once.
    bool AllStored() const;
    // The pairs of fields, target and source.
    const std::vector<TCustomClientDataSet::TFieldCopy>& Copies() const { return copies_; }

private:
    std::vector<TCustomClientDataSet::TFieldCopy> copies_;
    std::vector<bool> stored_;  // per pair: the stored form is copied as it is
    std::vector<std::uint8_t> buffer_;
    bool built_ = false;
};

// A key of a block of records: its values, one per key column, as the parameters take them, and
// the row of ClientDataSet2 found for it (0: none).
struct TBlockKey {
    std::vector<std::string> Values;
    int Row = 0;
};

// Where a rule run stands: the file it reads and the record in hand (0: none yet) of how many.
struct TTransferPlace {
    std::string Path;
    int Record = 0;
    int Total = 0;
};

class TTransfer {
public:
    TTransfer(TImportData& data, IImportView& view)
        : data_(data), view_(view), transaction_(data.SQLConnection1, data.Rejected(), data.CommitPolicy()) {}

    TImportData& Data() { return data_; }
    IImportView& View() { return view_; }
    TRuleCounts& Counts() { return counts_; }
    // The transaction of this rule run's writes; rolled back when the run ends without Commit.
    TImportTransaction& Transaction() { return transaction_; }

    // Loads `path` into `dataSet`; ProgressBar1 gets its record total as maximum and position 0.
    void LoadStep(TClientDataSet& dataSet, const std::string& path);
    // Empties `table` through ClientDataSet2 and leaves it open on the table for inserting.
    void WholeTableOpen(const std::string& table);
    // Opens ClientDataSet2 on `select` with `values` for its parameters (in the order they
    // appear, as text); edits its first row when there is one (answers true), otherwise begins a
    // new one.
    bool KeyedOpen(const std::string& select, const std::vector<std::string>& values);
    // Opens ClientDataSet2 on `select` with `values` for its parameters, on its first row.
    void OpenWithValues(const std::string& select, const std::vector<std::string>& values);
    // Opens ClientDataSet2 on the rows of `table` whose `columns` hold one of `keys` (one select;
    // every block runs the text of `blockSize` keys, a shorter one repeating its last key) and
    // lays each row to its key, the first row of a key (the one that key's own select finds
    // first) to the key's Row. False when the select fails (a value a column cannot take), a
    // row belongs to no key, or two keys are one for the columns' types: the database alone then
    // tells, and the caller writes the block record by record.
    bool OpenBlockRows(const std::string& table, const std::vector<std::string_view>& columns,
                       const std::vector<TBlockKey*>& keys, std::size_t blockSize);
    // Posts the pending row and applies it at once. On a refusal the record of `source` (loaded
    // from `path`) is kept with `keyText` and the database's message; answers whether the row
    // was written. The caller counts.
    bool ApplyStep(const TClientDataSet& source, const std::string& path, const std::string& keyText);
    // Every field of ClientDataSet2 but the excluded ones takes the value of the same-named field
    // of the current record of `source`, through a field map worked out at the first copy of the
    // rule run (one file, one table).
    void MappedCopy(const TDataSet& source, const TFieldNames& excluded = {}) { MappedCopy(source, fieldMap_, excluded); }
    // The same through `map`, built at its first use (a rule run that writes two tables).
    void MappedCopy(const TDataSet& source, TFieldMap& map, const TFieldNames& excluded = {});
    // New records of ClientDataSet2 posted from `records` of `source` (numbers in `source`)
    // through `map`, as a record loop of BeginInsert, MappedCopy and PostRecord posts them;
    // `before` is told each record number first.
    void InsertCopies(TClientDataSet& source, const std::vector<int>& records, TFieldMap& map,
                      const std::function<void(int)>& before);
    // Applies the `changes` records posted to ClientDataSet2 since its last apply at once; a row
    // the database refuses is undone alone and the others are written. Answers the database's
    // message per record, in posting order (empty: written). The caller keeps the refused ones.
    std::vector<std::string> ApplyBlock(int changes);
    // The current record of `source` is in hand (a block of records is gathered or written);
    // a stop asked for ends the run here.
    void AtRecord(const TDataSet& source);
    // Runs `body` on every record of `source`, ProgressBar1 at the record in hand.
    void RecordLoop(TDataSet& source, const std::function<void()>& body);

    // The file and record a failure would have stopped at.
    const TTransferPlace& Place() const { return place_; }
    // A file is about to be read outside LoadStep (a bill's files).
    void ReadingFile(const std::string& path) { place_ = {path, 0, 0}; }

    // Counts the outcome of an apply step: inserted, updated or refused.
    void CountApplied(bool written, bool existed) {
        ++(!written ? counts_.Refused : existed ? counts_.Updated : counts_.Inserted);
    }

private:
    TImportData& data_;
    IImportView& view_;
    TRuleCounts counts_;
    TImportTransaction transaction_;
    TTransferPlace place_;
    TFieldMap fieldMap_;
};

}  // namespace tarnwick::import
