// File datasets over the real dataset engine: packets are written as files into a fresh folder.
#include "data/clientdataset/ClientDataSet.h"

#include "base/Exception.h"
#include "base/Text.h"
#include "base/ValueForms.h"
#include "data/clientdataset/DateTimeForms.h"
#include "dsengine/DSIntf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Builds the text of an XML data packet. The field definitions go inside FIELDS, and the optional
// params (a PARAMS element in these tests) follow them inside METADATA. The rows go inside
// ROWDATA, so an empty rows argument gives a packet that has fields but no records.
std::string Packet(const std::string& fields, const std::string& rows, const std::string& params = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields + "</FIELDS>" + params +
           "</METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>\n";
}

const std::string kDetailFields =
    "<FIELD attrname=\"LINE_NO\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"MASTERBILLID\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"PROD_NAME\" fieldtype=\"string\" WIDTH=\"30\"/>"
    "<FIELD attrname=\"PRICE\" fieldtype=\"fixed\" WIDTH=\"12\" DECIMALS=\"2\"/>"
    "<FIELD attrname=\"UPD_TIME\" fieldtype=\"SQLdateTime\"/>"
    "<FIELD attrname=\"NOTE\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>";

std::string DetailRows(const std::vector<std::string>& bills) {
    std::string rows;
    int line = 1;
    for (const std::string& bill : bills) {
        rows += "<ROW LINE_NO=\"" + std::to_string(line) + "\" MASTERBILLID=\"" + bill +
                "\" PROD_NAME=\"綠茶 " + std::to_string(line) +
                "\" PRICE=\"25.50\" UPD_TIME=\"20261210T08:30:00.250\" NOTE=\"5LqM5pel\"/>";
        ++line;
    }
    return rows;
}

// Runs the action and returns the message of any Exception it throws. If nothing is thrown it
// returns "(no failure)", so a comparison against an expected message fails and shows that text.
// Exceptions of other types are not caught here.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no failure)";
}

// Each test gets its own folder under the gtest temp dir. The folder name is made from the process
// id and the test name, so separate runs and separate tests never write into the same files. The
// dataset is named "CDS_Mast", which is the prefix the tests expect on the dataset's own messages.
class FileDataSet : public ::testing::Test {
protected:
    FileDataSet() {
        folder_ = fs::path(::testing::TempDir()) /
                  ("cds-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left over from an earlier run with the same pid and name is removed before use.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ds.SetName("CDS_Mast");
    }
    // The dataset is closed before its folder is deleted.
    ~FileDataSet() override {
        ds.Close();
        fs::remove_all(folder_);
    }
    // Writes the content in binary mode and returns the full path. The ofstream is a temporary, so
    // it is flushed and closed at the end of the statement, before the path is handed to a load.
    std::string Write(const std::string& name, const std::string& content) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // Collects LINE_NO from the current record up to the end. It checks at each step that
    // RecordNumber is 1-based and grows by one. It never moves to the first record itself, so
    // callers call it right after a load, a filter switch or MoveFirst. It leaves the dataset at
    // its end.
    std::vector<int> Walk() {
        std::vector<int> lines;
        while (!ds.AtEnd()) {
            EXPECT_EQ(ds.RecordNumber(), static_cast<int>(lines.size()) + 1);
            lines.push_back(VarToInt32(ds.FieldNamed("LINE_NO").VariantValue()));
            ds.MoveNext();
        }
        return lines;
    }

    fs::path folder_;
    TClientDataSet ds;
};

// The fourth row sets only LINE_NO, so its other five fields are null.
TEST_F(FileDataSet, LoadsWalksAndReadsEveryRow) {
    ds.LoadPacketFile(Write("detail.XML", Packet(kDetailFields, DetailRows({"B1", "B2", "B1"}) +
                                                                    "<ROW LINE_NO=\"4\"/>")));
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(ds.FieldTotal(), 6);
    EXPECT_EQ(ds.RecordTotal(), 4);
    EXPECT_TRUE(ds.AtStart());
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4}));
    // The last row is current: nulls read as null, a null memo as empty text.
    EXPECT_TRUE(ds.FieldNamed("PRICE").VariantValue().IsNull());
    EXPECT_EQ(ds.FieldNamed("NOTE").VariantValue(), TVariant(std::string()));
    // MoveNext at the end changes nothing.
    ds.MoveNext();
    EXPECT_TRUE(ds.AtEnd());
    EXPECT_EQ(ds.RecordNumber(), 4);

    // Field lookup by name ignores case: "prod_name" finds PROD_NAME.
    ds.MoveFirst();
    EXPECT_EQ(ds.FieldNamed("prod_name").StringValue(), "綠茶 1");
    // A fixed field reads as currency in units of a ten-thousandth: 25.50 × 10000 = 255000.
    EXPECT_EQ(ds.FieldNamed("PRICE").VariantValue(), TVariant::FromCurrency(255000));
    EXPECT_EQ(ds.FieldNamed("UPD_TIME").VariantValue(),
              TVariant(TSQLTimeStamp{2026, 12, 10, 8, 30, 0, 250}));
    EXPECT_EQ(ds.FieldNamed("NOTE").StringValue(), "二日");
    // A string field's Size is its WIDTH attribute.
    EXPECT_EQ(dynamic_cast<TStringField&>(ds.FieldNamed("MASTERBILLID")).Size(), 20);
    EXPECT_NE(dynamic_cast<TMemoField*>(&ds.FieldNamed("NOTE")), nullptr);
    EXPECT_NE(dynamic_cast<TBCDField*>(&ds.FieldNamed("PRICE")), nullptr);
}

// Each case becomes one field F1, F2 and so on in a single row. For each field the test checks the
// data type, FieldNo, Size (when the case gives one) and the value, both read directly and through
// a copied value buffer.
TEST_F(FileDataSet, EveryTypeWordGivesItsFieldClassAndValue) {
    struct Case {
        const char* attrs;  // type word and its attributes
        const char* value;  // as written in the row
        TFieldType type;
        int size;
        TVariant want;
    };
    // Midnight of the day the date case is written as, for comparison with the "date" field.
    const TDateTime day = *EncodeDateTime(2026, 12, 10, 0, 0, 0, 0);
    // Worked values in the table: "fixed" -3.5 is -3.5 × 10000 = -35000 currency units, and its
    // expected Size is the DECIMALS, 2. The "time" case 08:30:00.250 is 8×3600000 + 30×60000 + 250
    // = 30600250 ms, taken as a fraction of a day. A "string.uni" field with WIDTH 10 is expected
    // to have Size 5.
    const Case cases[] = {
        {"fieldtype=\"string\" WIDTH=\"5\"", "abc", ftString, 5, TVariant("abc")},
        {"fieldtype=\"string\" SUBTYPE=\"Guid\" WIDTH=\"38\"", "{A}", ftGuid, 38, TVariant("{A}")},
        {"fieldtype=\"string.uni\" WIDTH=\"10\"", "綠茶", ftWideString, 5, TVariant(u"綠茶")},
        {"fieldtype=\"i2\"", "-5", ftSmallint, 0, TVariant(std::int32_t{-5})},
        {"fieldtype=\"ui2\"", "65535", ftWord, 0, TVariant(std::int32_t{65535})},
        {"fieldtype=\"i4\"", "-42", ftInteger, 0, TVariant(std::int32_t{-42})},
        {"fieldtype=\"i4\" SUBTYPE=\"Autoinc\"", "7", ftAutoInc, 0, TVariant(std::int32_t{7})},
        {"fieldtype=\"i8\"", "-9000000000", ftLargeint, 0, TVariant(std::int64_t{-9000000000})},
        {"fieldtype=\"r8\"", "2.5", ftFloat, 0, TVariant(2.5)},
        {"fieldtype=\"r8\" SUBTYPE=\"Money\"", "1.25E-7", ftCurrency, 0, TVariant(1.25e-7)},
        {"fieldtype=\"fixed\" WIDTH=\"12\" DECIMALS=\"2\"", "-3.5", ftBCD, 2, TVariant::FromCurrency(-35000)},
        {"fieldtype=\"fixedFMT\" WIDTH=\"20\" DECIMALS=\"4\"", "12345678901234.5678", ftFMTBcd, 4,
         TVariant(*BcdFromString("12345678901234.5678"))},
        {"fieldtype=\"boolean\"", "TRUE", ftBoolean, 0, TVariant(true)},
        {"fieldtype=\"date\"", "20261210", ftDate, 0, TVariant::FromDateTime(day)},
        {"fieldtype=\"time\"", "08:30:00.250", ftTime, 0, TVariant::FromDateTime(30600250 / double(kMSecsPerDay))},
        {"fieldtype=\"dateTime\"", "20261210T08:30:00", ftDateTime, 0,
         TVariant::FromDateTime(*EncodeDateTime(2026, 12, 10, 8, 30, 0, 0))},
        {"fieldtype=\"SQLdateTime\"", "20261210T08:30:00.250", ftTimeStamp, 0,
         TVariant(TSQLTimeStamp{2026, 12, 10, 8, 30, 0, 250})},
        {"fieldtype=\"bin.hex\" SUBTYPE=\"Text\"", "5LqM5pel", ftMemo, 0, TVariant("二日")},
        {"fieldtype=\"bin.hex\" SUBTYPE=\"HMemo\"", "5LqM5pel", ftOraClob, 0, TVariant("二日")},
        {"fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"", "AQI=", ftBlob, 0, TVariant(std::string("\x01\x02"))},
        {"fieldtype=\"bin.hex\" SUBTYPE=\"Graphics\"", "AQI=", ftGraphic, 0, TVariant(std::string("\x01\x02"))},
        {"fieldtype=\"bytes\" WIDTH=\"2\"", "AQI=", ftBytes, 2, TVariant(std::vector<std::uint8_t>{1, 2})},
        {"fieldtype=\"varbytes\" WIDTH=\"4\"", "AQI=", ftVarBytes, 4, TVariant(std::vector<std::uint8_t>{1, 2})},
    };
    // The field list and the single row are built together, so the attribute Fn in the row holds
    // the value for the field defined as Fn.
    std::string fields, row = "<ROW";
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "F" + std::to_string(++n);
        fields += "<FIELD attrname=\"" + name + "\" " + c.attrs + "/>";
        row += " " + name + "=\"" + c.value + "\"";
    }
    ds.LoadPacketFile(Write("types.XML", Packet(fields, row + "/>")));
    ASSERT_EQ(ds.FieldTotal(), n);
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        const TField& field = ds.FieldAt(i);
        SCOPED_TRACE(c.attrs);
        EXPECT_EQ(field.DataType(), c.type);
        // FieldNo is the 1-based position of the definition.
        EXPECT_EQ(field.FieldNo(), i + 1);
        // A size of 0 in the table means Size is not checked for that case.
        if (c.size) {
            EXPECT_EQ(field.Size(), c.size);
        }
        EXPECT_EQ(field.VariantValue(), c.want);
        // The same value read from the field's value form held elsewhere.
        if (!field.IsBlob()) {
            // The buffer is DataSize plus 8 spare bytes. GetData returns true here because every
            // case holds a value.
            std::vector<std::uint8_t> data(static_cast<std::size_t>(field.DataSize()) + 8);
            ASSERT_TRUE(field.GetData(data.data()));
            EXPECT_EQ(field.VariantOfData(data.data()), c.want);
            EXPECT_EQ(field.VariantValue(), c.want);  // and the record is read again afterwards
        }
    }
    // Indexes follow the case table: 10 is "fixed" (precision is its WIDTH, 12), 11 is "fixedFMT"
    // (WIDTH 20), 18 is the HMemo blob, 20 is Graphics and 1 is the Guid string.
    EXPECT_EQ(dynamic_cast<TBCDField&>(ds.FieldAt(10)).Precision(), 12);
    EXPECT_EQ(dynamic_cast<TFMTBCDField&>(ds.FieldAt(11)).Precision(), 20);
    EXPECT_NE(dynamic_cast<TMemoField*>(&ds.FieldAt(18)), nullptr);
    EXPECT_NE(dynamic_cast<TGraphicField*>(&ds.FieldAt(20)), nullptr);
    EXPECT_NE(dynamic_cast<TGuidField*>(&ds.FieldAt(1)), nullptr);
}

// SECRET is hidden, and STAMP comes after it.
TEST_F(FileDataSet, FixedCharRequiredAndReadOnlyAttributes) {
    ds.LoadPacketFile(Write("a.XML", Packet("<FIELD attrname=\"CODE\" fieldtype=\"string\" SUBTYPE=\"FixedChar\" WIDTH=\"3\" required=\"true\"/>"
                                            "<FIELD attrname=\"SECRET\" fieldtype=\"i4\" hidden=\"true\"/>"
                                            "<FIELD attrname=\"STAMP\" fieldtype=\"i4\" readonly=\"true\"/>",
                                            "")));
    ASSERT_EQ(ds.FieldTotal(), 2);  // hidden fields get a definition but no field
    EXPECT_EQ(ds.FieldDefs().Count(), 3);
    const auto& code = dynamic_cast<TStringField&>(ds.FieldAt(0));
    EXPECT_TRUE(code.FixedChar());
    EXPECT_TRUE(code.Required());
    // STAMP is the second field but the third definition, so FieldNo follows the definitions, not
    // the visible fields.
    EXPECT_TRUE(ds.FieldAt(1).ReadOnly());
    EXPECT_EQ(ds.FieldAt(1).FieldNo(), 3);
}

// Names are compared ignoring case. "Name" collides with NAME and becomes "Name_1". "NAME_1" then
// collides with that new name and becomes "NAME_1_1".
TEST_F(FileDataSet, PacketWithoutRowsAndDuplicateNames) {
    ds.LoadPacketFile(Write("empty.XML",
                            Packet("<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"5\"/>"
                                   "<FIELD attrname=\"Name\" fieldtype=\"i4\"/>"
                                   "<FIELD attrname=\"NAME_1\" fieldtype=\"i4\"/>",
                                   "")));
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordTotal(), 0);
    // With no rows the dataset is at its start and its end at once, and every field reads null.
    EXPECT_TRUE(ds.AtStart());
    EXPECT_TRUE(ds.AtEnd());
    EXPECT_EQ(Walk().size(), 0u);
    ASSERT_EQ(ds.FieldTotal(), 3);
    EXPECT_EQ(ds.FieldAt(0).FieldName(), "NAME");
    EXPECT_EQ(ds.FieldAt(1).FieldName(), "Name_1");
    EXPECT_EQ(ds.FieldAt(2).FieldName(), "NAME_1_1");
    EXPECT_TRUE(ds.FieldAt(0).IsNull());

    // Each packet opened after it brings its own fields: the same, a wider one, another name.
    for (const auto& [width, second, total] :
         {std::tuple{"5", "Name", 3}, std::tuple{"8", "Name", 3}, std::tuple{"8", "QTY", 3}}) {
        // The row's NAME is the first WIDTH characters of "abcdefgh", so width 5 gives "abcde" and
        // width 8 gives the whole text. A second field named "Name" is renamed to Name_1 again on
        // every load, while QTY keeps its name.
        ds.LoadPacketFile(Write("next.XML", Packet(std::string("<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"") +
                                                       width + "\"/><FIELD attrname=\"" + second +
                                                       "\" fieldtype=\"i4\"/><FIELD attrname=\"NAME_1\" fieldtype=\"i4\"/>",
                                                   std::string("<ROW NAME=\"") + std::string("abcdefgh").substr(0, std::size_t(std::atoi(width))) + "\"/>")));
        ASSERT_EQ(ds.FieldTotal(), total);
        EXPECT_EQ(ds.FieldAt(0).Size(), std::atoi(width));
        EXPECT_EQ(ds.FieldAt(0).StringValue(), std::string("abcdefgh").substr(0, std::size_t(std::atoi(width))));
        EXPECT_EQ(ds.FieldAt(1).FieldName(), std::string(second) == "Name" ? "Name_1" : "QTY");
    }
}

TEST_F(FileDataSet, FilterSelectsOneBillAndFollowsTheSwitches) {
    const std::string detail = Write("d.XML", Packet(kDetailFields, DetailRows({"B1", "B2", "B1", "B3", "B1"})));
    ds.LoadPacketFile(detail);
    // The bill loop: off, new text, on.
    for (const auto& [bill, lines] : std::vector<std::pair<std::string, std::vector<int>>>{
             {"B1", {1, 3, 5}}, {"B2", {2}}, {"B9", {}}}) {
        // Switching off, setting the text, then switching on is the order the bill loop uses.
        // While filtered, RecordTotal counts only matching rows, and B9 matches none.
        ds.SetFiltered(false);
        ds.SetFilter("MASTERBILLID = '" + bill + "'");
        ds.SetFiltered(true);
        EXPECT_EQ(ds.RecordTotal(), static_cast<int>(lines.size())) << bill;
        EXPECT_EQ(Walk(), lines) << bill;
    }
    // Setting Filtered to the value it has still moves to the first record.
    ds.SetFiltered(true);
    // The filter still holds B9 from the last loop pass, so moving to the first record lands at
    // the end.
    EXPECT_TRUE(ds.AtEnd());  // B9 has no record
    ds.SetFilter("MASTERBILLID = 'B1'");  // a new text while filtered applies at once
    EXPECT_EQ(ds.RecordTotal(), 3);
    // Leaves record 1 so the next switch can be seen moving back to it.
    ds.MoveNext();
    ds.SetFiltered(true);
    EXPECT_EQ(ds.RecordNumber(), 1);
    EXPECT_TRUE(ds.AtStart());

    // A text that does not parse fails and leaves the active filter and the settings as they were.
    EXPECT_EQ(MessageOf([&] { ds.SetFilter("NOSUCH = 'x'"); }), "CDS_Mast: Field 'NOSUCH' not found");
    // The failed NOSUCH text leaves the earlier B1 filter and its count in force. That failure
    // message carries the dataset-name prefix; the parse failure below does not.
    EXPECT_EQ(ds.Filter(), "MASTERBILLID = 'B1'");
    EXPECT_EQ(ds.RecordTotal(), 3);
    // Switching on a text that does not parse keeps Filtered off and the record window whole.
    ds.SetFiltered(false);
    // While Filtered is off the unterminated text is stored without being parsed. The parse
    // happens when Filtered is switched on.
    ds.SetFilter("MASTERBILLID = 'B1");
    ds.MoveNext();
    EXPECT_EQ(MessageOf([&] { ds.SetFiltered(true); }), "Unterminated string constant");
    EXPECT_FALSE(ds.Filtered());
    // The failed switch left the position where MoveNext put it, on the unfiltered record 2.
    EXPECT_EQ(ds.RecordNumber(), 2);
    EXPECT_EQ(ds.FieldNamed("LINE_NO").StringValue(), "2");
    ds.SetFilter("MASTERBILLID = 'B1'");
    ds.SetFiltered(true);

    // A reload keeps the filter and applies it at open.
    ds.LoadPacketFile(Write("d2.XML", Packet(kDetailFields, DetailRows({"B2", "B1"}))));
    EXPECT_TRUE(ds.Filtered());
    EXPECT_EQ(ds.RecordTotal(), 1);
    EXPECT_EQ(Walk(), (std::vector<int>{2}));

    // Filtered with an empty text shows everything.
    ds.SetFiltered(false);
    // An empty filter text, switched on, filters nothing out, so both rows count.
    ds.SetFilter("");
    ds.SetFiltered(true);
    EXPECT_EQ(ds.RecordTotal(), 2);

    // A file without the filter's field fails at open, and the dataset stays closed.
    ds.SetFiltered(false);
    ds.SetFilter("MASTERBILLID = 'B1'");
    ds.SetFiltered(true);
    // This packet has no MASTERBILLID field, so the B1 filter cannot be applied when it opens.
    const std::string other = Write("m.XML", Packet("<FIELD attrname=\"BILLID\" fieldtype=\"string\" WIDTH=\"9\"/>", ""));
    EXPECT_EQ(MessageOf([&] { ds.LoadPacketFile(other); }), "CDS_Mast: Field 'MASTERBILLID' not found");
    EXPECT_FALSE(ds.Active());
    // The failed open leaves Filtered on for the next load.
    EXPECT_TRUE(ds.Filtered());
}

// Packets of one shape opened one after the other (as a provider's packets for one query are):
// each open shows that packet's rows and settings only.
TEST_F(FileDataSet, PacketsOfOneShapeOpenAfresh) {
    // Reads the XML into a new engine base, sets binary XML mode, and streams the base out, giving
    // a binary packet for SetRetainedPacket. Each engine call is expected to return 0.
    const auto binary = [](const std::string& xml) {
        std::unique_ptr<dsengine::IDSBase> base;
        EXPECT_EQ(dsengine::CreateDSBase(base), 0u);
        EXPECT_EQ(base->AppendData(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), true), 0u);
        EXPECT_EQ(base->SetProp(dsengine::basepropXMLMODE, dsengine::xmlmodeBINARY), 0u);
        std::vector<std::uint8_t> out;
        EXPECT_EQ(base->StreamDS(out), 0u);
        return out;
    };
    const std::string fields = "<FIELD attrname=\"N\" fieldtype=\"i4\"/><FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"4\"/>";
    // Reads the engine's change count of the open dataset through DSBase.
    const auto changes = [&] {
        std::uint32_t count = 0;
        EXPECT_EQ(ds.DSBase()->GetProp(dsengine::basepropCHANGECOUNT, count), 0u);
        return count;
    };
    // One edit posted on the first packet counts one change.
    ds.SetRetainedPacket(binary(Packet(fields, "<ROW N=\"1\" S=\"a\"/>")));
    ds.Open();
    ds.BeginEdit();
    ds.FieldNamed("S").SetVariantValue(TVariant("x"));
    ds.PostRecord();
    EXPECT_EQ(changes(), 1u);
    ds.Close();

    // The second packet has the same fields, but it opens with only its own two rows and no
    // changes. Its first row holds "b", and N=3 has a null S.
    ds.SetRetainedPacket(binary(Packet(fields, "<ROW N=\"2\" S=\"b\"/><ROW N=\"3\"/>")));
    ds.Open();
    EXPECT_EQ(ds.RecordTotal(), 2);
    EXPECT_EQ(ds.FieldNamed("S").StringValue(), "b");
    EXPECT_EQ(changes(), 0u);
    EXPECT_TRUE(ds.CanModify());
    ds.Close();

    // A read-only packet, then another of its shape: both read-only; then a writable one again.
    const std::string readOnly = "<PARAMS READONLY=\"TRUE\"/>";
    // Two read-only packets in a row, then a writable one, check that the read-only setting comes
    // from each packet and is not carried over.
    for (const char* row : {"<ROW N=\"4\"/>", "<ROW N=\"5\"/>"}) {
        ds.SetRetainedPacket(binary(Packet(fields, row, readOnly)));
        ds.Open();
        EXPECT_FALSE(ds.CanModify()) << row;
        ds.Close();
    }
    ds.SetRetainedPacket(binary(Packet(fields, "<ROW N=\"6\"/>")));
    ds.Open();
    EXPECT_TRUE(ds.CanModify());
    EXPECT_EQ(ds.FieldNamed("N").VariantValue(), TVariant(std::int32_t{6}));
}

TEST_F(FileDataSet, ClearRecordsKeepsTheFields) {
    ds.LoadPacketFile(Write("d.XML", Packet(kDetailFields, DetailRows({"B1", "B2"}))));
    // Only the rows go: the dataset stays open with all six fields, and fields read null.
    ds.ClearRecords();
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.FieldTotal(), 6);
    EXPECT_EQ(ds.RecordTotal(), 0);
    EXPECT_TRUE(ds.AtStart());
    EXPECT_TRUE(ds.AtEnd());
    EXPECT_TRUE(ds.FieldNamed("LINE_NO").IsNull());
}

// Counting and moving on a closed dataset throw the closed-dataset message with the dataset-name
// prefix, but AtStart and AtEnd answer true without throwing.
TEST_F(FileDataSet, OperationsOnAClosedDataset) {
    const std::string message = "CDS_Mast: Cannot perform this operation on a closed dataset";
    EXPECT_EQ(MessageOf([&] { ds.RecordTotal(); }), message);
    EXPECT_EQ(MessageOf([&] { ds.RecordNumber(); }), message);
    EXPECT_EQ(MessageOf([&] { ds.MoveFirst(); }), message);
    EXPECT_EQ(MessageOf([&] { ds.MoveNext(); }), message);
    EXPECT_EQ(MessageOf([&] { ds.ClearRecords(); }), message);
    EXPECT_TRUE(ds.AtStart());
    EXPECT_TRUE(ds.AtEnd());
}

TEST_F(FileDataSet, EmptyFileReopensTheRetainedPacketOrFails) {
    // A zero-length file, with no packet retained yet, gives the missing-packet message and leaves
    // the dataset closed.
    const std::string empty = Write("zero.XML", "");
    EXPECT_EQ(MessageOf([&] { ds.LoadPacketFile(empty); }), "CDS_Mast: Missing data provider or data packet");
    EXPECT_FALSE(ds.Active());

    ds.LoadPacketFile(Write("d.XML", Packet(kDetailFields, DetailRows({"B1", "B2", "B3"}))));
    ds.LoadPacketFile(empty);  // closing retained the content; the empty file leaves it
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordTotal(), 3);
    EXPECT_EQ(ds.FieldNamed("PROD_NAME").StringValue(), "綠茶 1");

    // Close and open go through the retained packet too.
    ds.Close();
    EXPECT_TRUE(ds.HasRetainedPacket());
    ds.Open();
    EXPECT_FALSE(ds.HasRetainedPacket());
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3}));
}

TEST_F(FileDataSet, FilesThatCannotBeOpened) {
    // The path passes through a folder "sub" that does not exist. The expected message names the
    // path with the "sub/.." step removed.
    const std::string missing = (folder_ / "sub" / ".." / "missing.XML").string();
    try {
        ds.LoadPacketFile(missing);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + (folder_ / "missing.XML").string() +
                                   "\". No such file or directory");
    }
    EXPECT_FALSE(ds.Active());
    // Passing a folder as the packet file also fails with EFOpenError.
    EXPECT_THROW(ds.LoadPacketFile(folder_.string()), EFOpenError);  // a folder
    EXPECT_FALSE(ds.Active());

    // Over loaded records, a file that cannot be opened leaves them retained, as any close does.
    ds.LoadPacketFile(Write("d.XML", Packet(kDetailFields, DetailRows({"B1", "B2"}))));
    // The load first closes the loaded records, which keeps them retained, so Open can still show
    // both rows.
    EXPECT_THROW(ds.LoadPacketFile(missing), EFOpenError);
    EXPECT_FALSE(ds.Active());
    ASSERT_TRUE(ds.HasRetainedPacket());
    ds.Open();
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2}));
}

// A child process takes an exclusive flock on the file and holds it until the parent writes to the
// "done" pipe. The "ready" pipe tells the parent whether the lock was taken ('y' or 'n'). The
// child leaves with _exit, which skips the exit handlers, and uses codes 2 and 3 when a pipe read
// or write fails.
TEST_F(FileDataSet, FileLockedByAnotherProcessIsRefused) {
    const std::string path = Write("locked.XML", Packet(kDetailFields, DetailRows({"B1"})));
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        char c = locked ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
        if (::read(done[0], &c, 1) != 1) ::_exit(3);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    try {
        ds.LoadPacketFile(path);
        ADD_FAILURE() << "a locked file was opened";
    } catch (const EFOpenError& e) {
        // Only the start of the message is compared: rfind from position 0 returns 0 only for a
        // prefix match, so the reason after it may be any text.
        EXPECT_EQ(e.Message().rfind("Cannot open file \"" + path + "\". ", 0), 0u) << e.Message();
    }
    EXPECT_FALSE(ds.Active());
    // Lets the child exit. The lock is dropped when its descriptor is closed as the process ends,
    // and waitpid waits for that.
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    // Once the other process is gone the file loads.
    ds.LoadPacketFile(path);
    EXPECT_EQ(ds.RecordTotal(), 1);
}

TEST_F(FileDataSet, UnreadablePacketStaysRetained) {
    // "x1" is not an i4 value, so the engine refuses the row when the packet is read.
    const std::string bad = Write("bad.XML", Packet(kDetailFields, "<ROW LINE_NO=\"x1\"/>"));
    try {
        ds.LoadPacketFile(bad);
        FAIL();
    } catch (const EDBClient& e) {
        EXPECT_FALSE(e.Message().empty());
        // The message is the engine's own text, without the dataset-name prefix.
        EXPECT_EQ(e.Message().find("CDS_Mast"), std::string::npos);  // the engine's text alone
        EXPECT_NE(e.ErrorCode(), 0);
    }
    EXPECT_FALSE(ds.Active());
    EXPECT_TRUE(ds.HasRetainedPacket());
    // The failed packet stays retained, so Open tries the same packet again and fails the same
    // way.
    EXPECT_THROW(ds.Open(), EDBClient);  // the same packet again
}

TEST_F(FileDataSet, EditInsertAndPostThroughTheEngine) {
    ds.LoadPacketFile(Write("d.XML", Packet("<FIELD attrname=\"ID\" fieldtype=\"string\" WIDTH=\"4\" required=\"true\"/>"
                                            "<FIELD attrname=\"QTY\" fieldtype=\"i2\"/>"
                                            "<FIELD attrname=\"NOTE\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>",
                                            "<ROW ID=\"A\" QTY=\"1\"/>")));
    // While inserting, RecordNumber is -1.
    ds.BeginInsert();
    EXPECT_EQ(ds.RecordNumber(), -1);
    // The text "7" is converted into the i2 field.
    ds.FieldNamed("QTY").SetVariantValue(TVariant("7"));
    // ID is required and still null, so the post fails and the insert stays open for more values.
    EXPECT_EQ(MessageOf([&] { ds.PostRecord(); }), "Field 'ID' must have a value");
    EXPECT_EQ(ds.State(), dsInsert);
    ds.FieldNamed("ID").SetVariantValue(TVariant("綠茶X"));  // 7 bytes into 4: "綠"
    ds.FieldNamed("NOTE").SetVariantValue(TVariant("memo 內容"));
    ds.PostRecord();
    EXPECT_EQ(ds.RecordTotal(), 2);
    EXPECT_EQ(ds.FieldNamed("ID").StringValue(), "綠");
    EXPECT_EQ(ds.FieldNamed("NOTE").StringValue(), "memo 內容");

    // The new record went in before the record that was current.
    EXPECT_EQ(ds.RecordNumber(), 1);
    ds.MoveFirst();
    EXPECT_EQ(ds.FieldNamed("ID").StringValue(), "綠");
    ds.MoveNext();
    ds.MoveNext();  // at the end: the edit goes to the last record all the same
    EXPECT_TRUE(ds.AtEnd());
    ds.BeginEdit();
    // 40000 is outside the i2 range, so assignment throws at once, before any post.
    EXPECT_EQ(MessageOf([&] { ds.FieldNamed("QTY").SetVariantValue(TVariant(std::int32_t{40000})); }),
              "40000 is not a valid value for field 'QTY'. The allowed range is -32768 to 32767");
    // 2.5 is accepted into the i2 field and reads back as 2.
    ds.FieldNamed("QTY").SetVariantValue(TVariant(2.5));
    ds.PostRecord();
    EXPECT_EQ(ds.FieldNamed("QTY").VariantValue(), TVariant(std::int32_t{2}));
    EXPECT_EQ(ds.FieldNamed("ID").StringValue(), "A");
    // The edit went to the last record, number 2.
    EXPECT_EQ(ds.RecordNumber(), 2);
    ds.MoveFirst();
    EXPECT_EQ(ds.FieldNamed("QTY").StringValue(), "7");
}

// Records copied whole post what an insert with each field's stored value posts: text, BCD,
// integer and time stamp values and nulls alike; a required field left null stops the copies at
// that record with the insert's own message, the records before it kept.
TEST_F(FileDataSet, InsertCopiesPostWhatFieldByFieldInsertsPost) {
    // Only MASTERBILLID is required here.
    const std::string fields =
        "<FIELD attrname=\"LINE_NO\" fieldtype=\"i4\"/>"
        "<FIELD attrname=\"MASTERBILLID\" fieldtype=\"string\" WIDTH=\"20\" required=\"true\"/>"
        "<FIELD attrname=\"PRICE\" fieldtype=\"fixed\" WIDTH=\"12\" DECIMALS=\"2\"/>"
        "<FIELD attrname=\"UPD_TIME\" fieldtype=\"SQLdateTime\"/>";
    // Source row 3 has no MASTERBILLID, so copying it breaks the required rule. Row 2 sets only
    // its bill, so PRICE and UPD_TIME are null.
    TClientDataSet source;
    source.LoadPacketFile(Write("s.XML", Packet(fields,
                                                "<ROW LINE_NO=\"1\" MASTERBILLID=\"綠茶 B1\" PRICE=\"25.5\" UPD_TIME=\"20261210T08:30:00.250\"/>"
                                                "<ROW LINE_NO=\"2\" MASTERBILLID=\"B2\"/>"
                                                "<ROW LINE_NO=\"3\" PRICE=\"-0.01\"/>"
                                                "<ROW LINE_NO=\"4\" MASTERBILLID=\"B4\" PRICE=\"7\"/>")));
    const std::string empty = Write("t.XML", Packet(fields, ""));
    TClientDataSet byFields;
    byFields.LoadPacketFile(empty);
    // The reference result: for records 4, 1 and 2 in that order, each field's stored value is
    // copied with GetData and SetData, or cleared when GetData reports null, and then posted.
    for (const int record : {4, 1, 2}) {
        source.MoveToRecord(record);
        byFields.BeginInsert();
        for (int i = 0; i < source.FieldTotal(); ++i) {
            std::vector<std::uint8_t> value(static_cast<std::size_t>(source.FieldAt(i).DataSize()) + 8);
            if (source.FieldAt(i).GetData(value.data())) byFields.FieldAt(i).SetData(value.data());
            else byFields.FieldAt(i).Clear();
        }
        byFields.PostRecord();
    }
    ds.LoadPacketFile(empty);
    // Each pair maps a source field index to a target field index, here position to position.
    std::vector<TCustomClientDataSet::TFieldCopy> copies;
    for (int i = 0; i < source.FieldTotal(); ++i) copies.push_back({i, i});
    std::vector<int> told;
    // The callback receives each source record number as it is copied, in the order given.
    ds.InsertCopies(source, {4, 1, 2}, copies, [&](int record) { told.push_back(record); });
    EXPECT_EQ(told, (std::vector<int>{4, 1, 2}));
    EXPECT_EQ(ds.State(), dsBrowse);
    // InsertCopies ends on the same record the field-by-field inserts end on.
    EXPECT_EQ(ds.RecordNumber(), byFields.RecordNumber());
    ASSERT_EQ(ds.RecordTotal(), 3);
    for (ds.MoveFirst(), byFields.MoveFirst(); !ds.AtEnd(); ds.MoveNext(), byFields.MoveNext())
        for (int i = 0; i < ds.FieldTotal(); ++i)
            EXPECT_EQ(ds.FieldAt(i).VariantValue(), byFields.FieldAt(i).VariantValue()) << ds.FieldAt(i).FieldName();

    // Record 2 copies fine, record 3 lacks the required bill and stops the run, and record 4 is
    // never tried. That gives 3 + 1 = 4 records.
    EXPECT_EQ(MessageOf([&] { ds.InsertCopies(source, {2, 3, 4}, copies); }), "Field 'MASTERBILLID' must have a value");
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecordTotal(), 4);  // the copy of record 2 went in; 3 and 4 did not
}

// Packets of the same fields whose field parameters differ: each load shows its own origins and
// provider flags, also when it follows a packet of exactly its own shape.
TEST_F(FileDataSet, FieldParametersFollowEachLoadedPacket) {
    // Builds a packet whose ID field carries the given ORIGIN and PROVFLAGS. N has neither, so its
    // Origin reads empty.
    const auto packet = [](const char* origin, int flags) {
        return Packet(std::string("<FIELD attrname=\"ID\" fieldtype=\"string\" WIDTH=\"4\" ORIGIN=\"") + origin +
                          "\" PROVFLAGS=\"" + std::to_string(flags) + "\"/><FIELD attrname=\"N\" fieldtype=\"i4\"/>",
                      "<ROW ID=\"A\" N=\"1\"/>");
    };
    struct Load { const char* origin; int flags; };
    int n = 0;
    // The first two loads and the next two are each of exactly the same shape, and the last goes
    // back to the first shape. Each check runs after the previous pass set the origin to "X.Y".
    for (const Load& load : {Load{"T.ID", 7}, Load{"T.ID", 7}, Load{"U.ID", 3}, Load{"U.ID", 3}, Load{"T.ID", 7}}) {
        ds.LoadPacketFile(Write("p" + std::to_string(++n) + ".XML", packet(load.origin, load.flags)));
        EXPECT_EQ(ds.FieldNamed("ID").Origin(), load.origin) << n;
        EXPECT_EQ(ds.FieldNamed("ID").ProviderFlags().Bits(), static_cast<std::uint32_t>(load.flags)) << n;
        EXPECT_EQ(ds.FieldNamed("N").Origin(), "") << n;
        // What a user changes on a field does not outlive its open.
        ds.FieldNamed("ID").SetOrigin("X.Y");
    }
}

TEST_F(FileDataSet, PacketFlagsRefuseChanges) {
    const std::string fields = "<FIELD attrname=\"ID\" fieldtype=\"string\" WIDTH=\"4\"/>";
    // The PARAMS flags refuse both edits and inserts, each with its own message.
    ds.LoadPacketFile(Write("a.XML", Packet(fields, "<ROW ID=\"A\"/>", "<PARAMS DISABLE_EDITS=\"TRUE\" DISABLE_INSERTS=\"TRUE\"/>")));
    EXPECT_EQ(MessageOf([&] { ds.BeginEdit(); }), "CDS_Mast: Modifications are not allowed");
    EXPECT_EQ(MessageOf([&] { ds.BeginInsert(); }), "CDS_Mast: Inserts are not allowed");
    // The read-only setting made on the dataset outlasts the next load, even though that packet
    // has no flags, and its message differs from the packet-flag messages.
    ds.SetReadOnly(true);
    ds.LoadPacketFile(Write("b.XML", Packet(fields, "<ROW ID=\"A\"/>")));
    EXPECT_EQ(MessageOf([&] { ds.BeginEdit(); }), "CDS_Mast: Cannot modify a read-only dataset");
}

// A decimal wider than its field is refused when assigned, as other numbers out of their range
// are; what was posted survives a close and open.
TEST_F(FileDataSet, DecimalsWiderThanTheirFieldAreRefusedAtAssignment) {
    // WIDTH 6 with DECIMALS 2 leaves 4 digits before the point, so both fields range from -9999.99
    // to 9999.99.
    ds.LoadPacketFile(Write("p.XML", Packet("<FIELD attrname=\"PRICE\" fieldtype=\"fixed\" WIDTH=\"6\" DECIMALS=\"2\"/>"
                                            "<FIELD attrname=\"COST\" fieldtype=\"fixedFMT\" WIDTH=\"6\" DECIMALS=\"2\"/>",
                                            "<ROW PRICE=\"1.50\" COST=\"2.25\"/>")));
    ds.BeginEdit();
    // The name of the field is put in at %s. Each expected message starts with the value's text.
    const std::string range = " is not a valid value for field '%s'. The allowed range is -9999.99 to 9999.99";
    for (const char* name : {"PRICE", "COST"}) {
        TField& field = ds.FieldNamed(name);
        // An integer, a double and a text, each outside the range, are all refused at assignment.
        for (const TVariant& value : {TVariant(std::int32_t{123456789}), TVariant(10000.0), TVariant("-10000")}) {
            EXPECT_EQ(MessageOf([&] { field.SetVariantValue(value); }),
                      VarToText(value) + Format(range.c_str(), name))
                << name;
        }
    }
    // A BCD value is reported by its own text, 12345.6.
    EXPECT_EQ(MessageOf([&] { ds.FieldNamed("COST").SetVariantValue(TVariant(*BcdFromString("12345.6"))); }),
              "12345.6" + Format(range.c_str(), "COST"));
    // Within the range, but more digits than the field holds.
    EXPECT_EQ(MessageOf([&] { ds.FieldNamed("COST").SetVariantValue(TVariant(*BcdFromString("1.234567"))); }),
              "Invalid value for field 'COST'");
    // The exact bounds are accepted, as a double and as a text.
    ds.FieldNamed("PRICE").SetVariantValue(TVariant(9999.99));
    ds.FieldNamed("COST").SetVariantValue(TVariant("-9999.99"));
    ds.PostRecord();

    // Close keeps the posted rows as a retained packet, so Open shows the posted values again.
    ds.Close();
    ds.Open();
    EXPECT_EQ(ds.FieldNamed("PRICE").StringValue(), "9999.99");
    EXPECT_EQ(ds.FieldNamed("COST").StringValue(), "-9999.99");
}

// The limits of a filter's constant count characters: a key of many-byte characters finds its
// own lines and no other bill's.
TEST_F(FileDataSet, LongBillIdentifiersFindTheirOwnLines) {
    // 85 of one three-byte character give a shared start of 255 bytes.
    std::string shared;
    for (int i = 0; i < 85; ++i) shared += "綠";
    const std::string billA = shared + "茶茶茶茶茶";  // 90 characters, 270 bytes
    // billB differs from billA only in its last five characters.
    const std::string billB = shared + "水水水水水";
    const std::string fields = "<FIELD attrname=\"LINE_NO\" fieldtype=\"i4\"/>"
                               "<FIELD attrname=\"MASTERBILLID\" fieldtype=\"string\" WIDTH=\"400\"/>";
    ds.LoadPacketFile(Write("d.XML", Packet(fields, "<ROW LINE_NO=\"1\" MASTERBILLID=\"" + billA + "\"/>"
                                                    "<ROW LINE_NO=\"2\" MASTERBILLID=\"" + billB + "\"/>"
                                                    "<ROW LINE_NO=\"3\" MASTERBILLID=\"" + billA + "\"/>")));
    for (const auto& [bill, lines] : std::vector<std::pair<std::string, std::vector<int>>>{
             {billA, {1, 3}}, {billB, {2}}, {shared, {}}}) {
        ds.SetFiltered(false);
        ds.SetFilter("MASTERBILLID = '" + bill + "'");
        ds.SetFiltered(true);
        EXPECT_EQ(Walk(), lines) << bill.size() << " bytes";
    }
}

}  // namespace
}  // namespace tarnwick
