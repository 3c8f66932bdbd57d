// The program killed (SIGKILL, as a power cut would end it) in the middle of a large full-replace
// file, in the middle of a large keyed file and between the two: after every kill the full-replace
// table holds either all its old rows or all the file's, the keyed table only rows as they were or
// as the file has them, and a run after the kills ends exactly as a run never interrupted.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "ProgramFixture.h"

namespace tarnwick::import::testing {
namespace {

namespace fs = std::filesystem;

class KilledRunTest : public ProgramStore {
protected:
    void Kill(pid_t child) {
        ::kill(child, SIGKILL);
        Finish(child);
    }

    void PutFiles() {
        sampledata::WriteFile(download_ + "HQ__PROD_SALE__1.XML", saleXml_);
        sampledata::WriteFile(download_ + "HQ__PRODUCT__1.XML", productXml_);
    }
    std::vector<std::string> Sales() { return Read("SELECT * FROM PROD_SALE ORDER BY 1"); }
    std::vector<std::string> Products() { return Read("SELECT * FROM PRODUCT ORDER BY 1"); }

    std::string saleXml_, productXml_;
};

TEST_F(KilledRunTest, KilledRunLeavesWholeFilesOrNothingAndARerunConverges) {
    constexpr int kSales = 15000;
    constexpr int kProducts = 15000;
    data_->SQLConnection1.ExecuteStatement(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 3000) DO BEGIN "
        "INSERT INTO PROD_SALE (SALE_ID, PROD_ID) VALUES (-:I, 'old'); I = I + 1; END END",
        nullptr);
    data_->SQLConnection1.ExecuteStatement(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 15000) DO BEGIN "
        "INSERT INTO PRODUCT (PROD_ID, PROD_NAME, NOW_QTY, BEFORE_QTY) VALUES ('P' || LPAD(:I, 7, '0'), 'old', 3, 2); "
        "I = I + 2; END END",
        nullptr);
    const sampledata::TTable& sale = sampledata::StoreTable("PROD_SALE");
    const sampledata::TTable& product = sampledata::StoreTable("PRODUCT");
    saleXml_ = sampledata::PacketXml(sale, sampledata::SampleRows(sale, kSales, 1, 5));
    productXml_ = sampledata::PacketXml(product, sampledata::SampleRows(product, kProducts, 1, 6));

    const std::vector<std::string> oldSales = Sales();
    const std::vector<std::string> oldProducts = Products();
    const std::string seed = store_.Folder() + "/SEED.FDB";
    data_->SQLConnection1.Close();
    fs::copy_file(store_.Database(), seed);

    // The run never interrupted, timed from the output lines that start and end each file.
    PutFiles();
    const pid_t whole = Start("--list");
    std::vector<Clock::time_point> marks;
    for (const char* line : {"PRODUCT  HQ__PRODUCT__1.XML", "PRODUCT: read", "PROD_SALE  HQ__PROD_SALE__1.XML", "PROD_SALE: read"}) {
        ASSERT_TRUE(WaitFor(whole, line)) << ReadAll(Out());
        marks.push_back(Clock::now());
    }
    ASSERT_EQ(Finish(whole), 0) << ReadAll(Out());
    const auto share = [&](std::size_t file, double part) {
        return static_cast<int>(part * std::chrono::duration<double, std::milli>(marks[2 * file + 1] - marks[2 * file]).count());
    };
    const std::vector<std::string> newSales = Sales();
    const std::vector<std::string> newProducts = Products();
    ASSERT_EQ(newSales.size(), static_cast<std::size_t>(kSales));
    data_->SQLConnection1.Close();
    fs::copy_file(seed, store_.Database(), fs::copy_options::overwrite_existing);
    PutFiles();

    const std::set<std::string> productRows = [&] {
        std::set<std::string> rows(oldProducts.begin(), oldProducts.end());
        rows.insert(newProducts.begin(), newProducts.end());
        return rows;
    }();
    struct Point {
        const char* where;
        std::string after;   // the output line the kill waits for
        int delayMs;         // then this long
    };
    // The work list is in name order: PRODUCT, then PROD_SALE.
    const std::vector<Point> points{
        {"early in the keyed file", "PRODUCT  HQ__PRODUCT__1.XML", share(0, 0.2)},
        {"late in the keyed file", "PRODUCT  HQ__PRODUCT__1.XML", share(0, 0.6)},
        {"between the two files", "PRODUCT: read", 0},
        {"early in the full-replace file", "PROD_SALE  HQ__PROD_SALE__1.XML", share(1, 0.2)},
        {"late in the full-replace file", "PROD_SALE  HQ__PROD_SALE__1.XML", share(1, 0.5)},
    };
    int killed = 0;
    for (const Point& point : points) {
        SCOPED_TRACE(point.where);
        const pid_t child = Start("--list");
        if (!WaitFor(child, point.after)) {
            ADD_FAILURE() << "the program ended first: " << ReadAll(Out());
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(point.delayMs));
        Kill(child);
        std::printf("killed %s, %d ms after \"%s\"\n", point.where, point.delayMs, point.after.c_str());
        const std::string out = ReadAll(Out());
        // Timing is not exact on a busy machine: a run that had reached its end tells nothing.
        if (out.find("PROD_SALE: read") != std::string::npos) {
            std::printf("  (the run had ended first)\n");
            PutFiles();
            continue;
        }
        ++killed;
        const std::vector<std::string> sales = Sales();
        EXPECT_TRUE(sales == oldSales || sales == newSales) << sales.size() << " rows";
        for (const std::string& row : Products()) EXPECT_TRUE(productRows.contains(row)) << row;
        // A kill before the last stage leaves every file for the next run.
        EXPECT_TRUE(fs::exists(download_ + "HQ__PRODUCT__1.XML"));
    }
    EXPECT_GE(killed, 3) << "too few kills landed inside the run";

    const pid_t rerun = Start("--list");
    ASSERT_EQ(Finish(rerun), 0) << ReadAll(Out());
    EXPECT_EQ(Sales(), newSales);
    EXPECT_EQ(Products(), newProducts);
    EXPECT_TRUE(fs::is_empty(download_));
}

}  // namespace
}  // namespace tarnwick::import::testing
