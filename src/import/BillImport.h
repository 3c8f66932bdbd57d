#pragma once
// Bill import: a master file with one record per bill and the detail file with the bills'
// lines, paired on the work list by the detail table name. Per bill the master row is upserted,
// the bill's stored lines are deleted and the detail file's lines inserted, all through the
// transfer steps and as one unit of the rule's transaction.

#include "import/RuleTable.h"
#include "import/TableRules.h"
#include "import/TransferSteps.h"

namespace tarnwick::import {

// Runs the bill rule for the master row of `context`; fills `transfer`'s counts with the bills
// and answers the counts of the lines.
TRuleCounts ImportBills(const TTableRule& rule, TTransfer& transfer, TImportContext& context);

// Runs for a row of the bill rule's detail table. While a master file of the kind is in the work
// list, that master takes the row (or keeps its lines as untaken) and nothing happens here.
// Without one, the lines could never be imported: they are kept as refused records instead of
// being deleted unseen. Answers the counts of the lines.
TRuleCounts KeepLinesWithoutMaster(const TTableRule& rule, TTransfer& transfer, TImportContext& context);

}  // namespace tarnwick::import
