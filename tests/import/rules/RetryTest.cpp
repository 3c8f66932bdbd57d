// A second click in the same window after a failure, with the store's rules on a real database:
// it works on what download/ then holds, each file once, with its own counts and refusals. (The
// chain used to walk the first click's lines again: every file twice, the bills' detail rows
// paired with the wrong master, and their lines reported as refused.)

#include <sstream>

#include "ImportFixture.h"
#include "app/ConsoleView.h"
#include "app/Workflow.h"
#include "app/CommandLine.h"
#include "platform/ExecutablePath.h"

namespace tarnwick::import::testing {
namespace {

namespace fs = std::filesystem;
using sampledata::TRow;

TRow Master(const std::string& bill) { return {{"MASTERBILLID", bill}, {"EMPLOYEE_ID", "E1"}}; }
TRow Line(const std::string& bill, int line) {
    return {{"MASTERBILLID", bill}, {"LINE_NO", std::to_string(line)}, {"PROD_ID", "P" + std::to_string(line)}};
}

TEST_F(ImportStore, ARetryAfterAFailureImportsEachFileOnceWithItsOwnCounts) {
    fs::copy_file(platform::ExecutableDir() + "lantrel", store_.Folder() + "/Lantrel.exe");
    std::ostringstream out, err;
    app::TConsoleView view(out, err);
    app::TWorkflow workflow(view, rules_, store_.Folder());
    workflow.SetWalkHooks(app::WalkHooksFor(*data_));

    Put("HQ__MEMBER__1.XML", "MEMBER", {{{"MEMBER_ID", "M1"}}, {{"MEMBER_ID", "M2"}, {"MEMBER_NAME", std::string(41, 'x')}}});
    Put("HQ__PSALE_MASTER__1.XML", "PSALE_MASTER", {Master("B1"), Master("B2")});
    Put("HQ__PSALE_SUB__1.XML", "PSALE_SUB", {Line("B1", 1), Line("B1", 2), Line("B2", 1)});
    Put("HQ__PRODUCT__x.XML", "MEMBER", {{{"MEMBER_ID", "M3"}}});  // no PROD_ID: the rule fails
    workflow.Click(&app::TWorkflow::SpeedButton4Click);
    ASSERT_EQ(view.Errors().size(), 1u);
    EXPECT_EQ(workflow.LastEnd().Result, "failure");

    fs::remove(download_ + "HQ__PRODUCT__x.XML");
    workflow.Click(&app::TWorkflow::SpeedButton4Click);
    EXPECT_EQ(view.Errors().size(), 1u) << view.Errors().back();
    EXPECT_EQ(workflow.LastEnd().Result, "complete") << err.str();
    // Three files, each once: MEMBER, and the bill pair as one row of its master.
    ASSERT_EQ(workflow.Rows().size(), 2u);
    int refused = 0;
    for (const TRowResult& row : workflow.Rows()) refused += row.Refused;
    EXPECT_EQ(refused, 1);  // the too long name, refused again by this run, counted once
    EXPECT_EQ(data_->RefusalWarning(), RefusalWarningText(1, RejectedFolder()));
    EXPECT_EQ(Rows("SELECT MASTERBILLID, LINE_NO FROM PSALE_SUB ORDER BY 1, 2"),
              (std::vector<std::string>{"B1|1", "B1|2", "B2|1"}));
    EXPECT_TRUE(fs::is_empty(download_));
}

}  // namespace
}  // namespace tarnwick::import::testing
