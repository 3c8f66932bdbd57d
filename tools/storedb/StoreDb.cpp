/*
 * Creates, fills, opens and drops a store's Firebird database through a client library loaded at
 * run time, and writes the store's two connection settings files. Each entry point loads the
 * client named in the login and builds a parameter block from that login. It then creates or
 * attaches the database and runs a script split into statements, each in its own transaction,
 * committed before the next starts. When a statement fails, its transaction is rolled back, the
 * database is detached and the error is rethrown, so statements already committed stay in place.
 */
#include "StoreDb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/FileWrite.h"
#include "sqlfb/FbClient.h"

namespace tarnwick::storedb {
namespace {

using sqlfb::FbClient;

// Throws rather than returning null, so every caller can dereference the result directly.
std::shared_ptr<const FbClient> Client(const DatabaseLogin& login) {
    std::string error;
    auto client = FbClient::Load(login.ClientLibrary, &error);
    if (client == nullptr) throw std::runtime_error("Unable to Load " + login.ClientLibrary + ": " + error);
    return client;
}

// Writes the tag, one length byte, then the value cut to at most 255 bytes so the length byte
// stays right; user "SYSDBA" becomes tag, 6, then the six characters.
void AppendItem(std::string& dpb, char tag, const std::string& value) {
    dpb += tag;
    dpb += static_cast<char>(std::min<std::size_t>(value.size(), 255));
    dpb.append(value, 0, std::min<std::size_t>(value.size(), 255));
}

// The version byte must lead the block; creating also sets the database charset and dialect 3,
// sent as tag, length 4, then the four bytes of the integer in this machine's byte order.
std::string LoginDpb(const DatabaseLogin& login, bool create) {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    AppendItem(dpb, isc_dpb_user_name, login.User);
    AppendItem(dpb, isc_dpb_password, login.Password);
    AppendItem(dpb, isc_dpb_lc_ctype, "UTF8");
    if (create) {
        AppendItem(dpb, isc_dpb_set_db_charset, "UTF8");
        dpb += static_cast<char>(isc_dpb_sql_dialect);
        dpb += static_cast<char>(4);
        const std::int32_t dialect = 3;
        dpb.append(reinterpret_cast<const char*>(&dialect), 4);
    }
    return dpb;
}

// Any nonzero return code is a failure; the message is the caller's text followed by the client's
// decoded status.
void Check(const FbClient& api, const ISC_STATUS* status, ISC_STATUS rc, const std::string& what) {
    if (rc != 0) throw std::runtime_error(what + ": " + api.StatusText(status));
}

void RunStatements(const FbClient& api, isc_db_handle& db, std::string_view script) {
    for (const auto& statement : SplitScript(script)) {
        ISC_STATUS_ARRAY status;
        isc_tr_handle tr = 0;
        // Read committed with record versions, waiting on lock conflicts instead of failing at
        // once.
        const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                            isc_tpb_wait};
        Check(api, status, api.start_transaction(status, &tr, 1, &db, static_cast<int>(sizeof tpb), tpb),
              "cannot start a transaction");
        // Length 0 makes the client read the statement up to its terminating null; 3 is the SQL
        // dialect.
        const ISC_STATUS rc = api.dsql_execute_immediate(status, &db, &tr, 0, statement.c_str(), 3, nullptr);
        if (rc != 0) {
            // The text is taken before the rollback, which gets its own status array so its result
            // can neither overwrite the message nor throw; the message keeps only the first 80
            // characters of the statement.
            const std::string text = api.StatusText(status);
            ISC_STATUS_ARRAY ignored;
            api.rollback_transaction(ignored, &tr);
            throw std::runtime_error("statement failed: " + statement.substr(0, 80) + "\n" + text);
        }
        Check(api, status, api.commit_transaction(status, &tr), "commit failed");
    }
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    // Created with its final mode, and narrowed again in case the file was already there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    ::fchmod(fd, mode);
    if (!tarnwick::platform::WriteAll(fd, text.data(), text.size())) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path);
    }
    ::close(fd);
}

}  // namespace

// Splits on semicolons outside quotes, drops line and block comments, trims blanks and skips empty
// statements; "a;'x;y' -- c\n;; b" gives "a", "'x;y'" and "b". A doubled quote inside a string
// closes and reopens it, so the statement stays whole.
std::vector<std::string> SplitScript(std::string_view script) {
    std::vector<std::string> statements;
    std::string current;
    const auto flush = [&]() {
        const auto first = current.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            const auto last = current.find_last_not_of(" \t\r\n");
            statements.push_back(current.substr(first, last - first + 1));
        }
        current.clear();
    };
    char quote = 0;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (quote != 0) {
            current += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            current += c;
        } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            while (i < script.size() && script[i] != '\n') ++i;
            // The loop stops on the newline, and the for loop's increment steps past it, so the
            // newline is put back here to keep words apart.
            current += '\n';
        } else if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
            const auto end = script.find("*/", i + 2);
            // Leaves i on the closing slash, which the increment then skips; an unclosed block
            // comment swallows the rest of the script.
            i = end == std::string_view::npos ? script.size() : end + 1;
            current += ' ';
        } else if (c == ';') {
            flush();
        } else {
            current += c;
        }
    }
    flush();
    return statements;
}

void CreateDatabase(const std::string& database, const DatabaseLogin& login, std::string_view script) {
    auto api = Client(login);
    const std::string dpb = LoginDpb(login, true);
    ISC_STATUS_ARRAY status;
    isc_db_handle db = 0;
    Check(*api, status,
          api->create_database(status, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data(), 0),
          "cannot create " + database);
    // If the script fails, the new database is detached but stays on disk.
    try {
        RunStatements(*api, db, script);
    } catch (...) {
        ISC_STATUS_ARRAY ignored;
        api->detach_database(ignored, &db);
        throw;
    }
    api->detach_database(status, &db);
}

void RunScript(const std::string& database, const DatabaseLogin& login, std::string_view script) {
    auto api = Client(login);
    const std::string dpb = LoginDpb(login, false);
    ISC_STATUS_ARRAY status;
    isc_db_handle db = 0;
    Check(*api, status, api->attach_database(status, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()),
          "cannot open " + database);
    try {
        RunStatements(*api, db, script);
    } catch (...) {
        ISC_STATUS_ARRAY ignored;
        api->detach_database(ignored, &db);
        throw;
    }
    api->detach_database(status, &db);
}

// Returns quietly when the library cannot be loaded or the database cannot be opened, and the
// drop's status is not checked.
void DropDatabase(const std::string& database, const DatabaseLogin& login) {
    std::string error;
    auto api = FbClient::Load(login.ClientLibrary, &error);
    if (api == nullptr) return;
    const std::string dpb = LoginDpb(login, false);
    ISC_STATUS_ARRAY status;
    isc_db_handle db = 0;
    if (api->attach_database(status, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()) != 0) return;
    api->drop_database(status, &db);
}

void WriteStoreConfig(const std::string& folder, const std::string& database, const DatabaseLogin& login) {
    const std::string connections =
        "[Morvane]\n"
        "DriverName=Firebird\n"
        "Database=" + database + "\n"
        "RoleName=RoleName\n"
        "User_Name=" + login.User + "\n"
        "Password=" + login.Password + "\n"
        "ServerCharSet=\n"
        "SQLDialect=3\n"
        "BlobSize=-1\n"
        "CommitRetain=False\n"
        "WaitOnLocks=True\n"
        "ErrorResourceFile=\n"
        "LocaleCode=0000\n"
        "Firebird TransIsolation=ReadCommited\n"
        "Trim Char=False\n";
    const std::string drivers =
        "[Firebird]\n"
        "LibraryName=libsqlfb.so\n"
        "VendorLib=" + login.ClientLibrary + "\n"
        "GetDriverFunc=getSQLDriverFIREBIRD\n";
    // The connections file carries the password, so it gets mode 0600; the drivers file holds none
    // and gets 0644.
    WriteFile(folder + "/sqlconnections.ini", connections, 0600);
    WriteFile(folder + "/sqldrivers.ini", drivers, 0644);
}

}  // namespace tarnwick::storedb
