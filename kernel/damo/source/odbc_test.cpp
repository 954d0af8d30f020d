// The ODBC connection and input over the SQLite ODBC driver, with data
// sources in a temporary directory: rows of several statements against the
// sqlite3 command line, statement splitting, long values, SQL NULL,
// diagnostics, the data-source list and passwords encrypted by openssl.
#include "damo/source/odbc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/io/crypto.h"
#include "damo/source/source_test_support.h"

namespace {

using Input = SourceInput;
using Fields = SourceFields;

const char* kDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

}  // namespace

// The SQLite ODBC driver and the driver manager's setup library keep a few
// allocations of their own for the life of the process; they are no leaks
// of this library's. The libraries stay loaded (see SetUpTestSuite) so that
// the leak checker can name them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsqlite3odbc\nleak:libodbcinst\n";
}

namespace {

std::string exception_text(const AceException& e) {
    AceAttach a;
    const char* t = e.get_text(&a);
    return t ? t : "";
}

class OdbcTest : public SourceTest {
  protected:
    // One directory of data sources for the whole process: the driver
    // manager may cache what it read of them.
    static void SetUpTestSuite() {
        dlopen(kDriver, RTLD_NOW | RTLD_NODELETE);
        dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
        std::string pattern = testing::TempDir() + "qv_odbc_XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        dir = pattern;
        db = dir + "/test.db";
        std::ofstream(dir + "/odbcinst.ini")
            << "[QvSQLite3]\nDescription=SQLite 3\nDriver=" << kDriver << "\n";
        std::ofstream(dir + "/odbc.ini")
            << "[qv_first]\nDriver=QvSQLite3\nDescription=first source\nDatabase=" << db
            << "\n\n[qv_second]\nDriver=QvSQLite3\nDescription=second source\nDatabase=" << db << "\n";
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        made = qv_run_tool({"sqlite3", db,
                            "CREATE TABLE t(id INTEGER, name TEXT, note TEXT);"
                            "INSERT INTO t VALUES (1, 'anna', 'line\none'), (2, 'bo;b', 'tab\there'),"
                            " (3, 'cy', NULL), (4, 'dee', replace(hex(zeroblob(50000)), '0', 'x'));"},
                           "", dir + "/sqlite.out") == 0;
    }
    static void TearDownTestSuite() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    void SetUp() override {
        SourceTest::SetUp();
        if (access(kDriver, R_OK) != 0 || !made) GTEST_SKIP() << "no SQLite ODBC driver or sqlite3";
    }
    Input odbc(const char* sql, const char* dsn = "qv_first") {
        return Input(create_damo_odbc_input(dsn, "user", "pw", "", "", sql, &rep_));
    }
    // The rows that the sqlite3 command line prints for sql.
    static std::vector<std::string> sqlite_rows(const std::string& sql) {
        int status = 0;
        std::vector<std::string> rows = qv_run_lines({"sqlite3", "-tabs", db, sql}, &status);
        EXPECT_EQ(status, 0);
        return rows;
    }
    static std::vector<std::string> joined(const std::vector<Fields>& records) {
        std::vector<std::string> out;
        for (const Fields& f : records) {
            std::string line;
            for (size_t i = 0; i < f.size(); i++) line += (i ? "\t" : "") + f[i];
            out.push_back(line);
        }
        return out;
    }

    static std::string dir, db;
    static bool made;
};

std::string OdbcTest::dir, OdbcTest::db;
bool OdbcTest::made = false;

TEST_F(OdbcTest, StatementsInTurnAgreeWithSqlite) {
    const char* sql = "SELECT id, name FROM t WHERE id <= 2 ORDER BY id;SELECT id, name FROM t WHERE id = 3;";
    const Input in = odbc(sql);
    EXPECT_EQ(in->get_num_fields(), 2);
    EXPECT_STREQ(in->get_source_name(), "qv_first");
    EXPECT_EQ(in->get_size_kb(), 0);
    int64_t n = 0;
    EXPECT_EQ(in->read_header(&n), 6);
    EXPECT_EQ(source_fields(*in), (Fields{"id", "name"}));
    const std::vector<Fields> got = records(in.get());
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(joined(got), sqlite_rows(sql));
    EXPECT_TRUE(in->eof());
    EXPECT_THROW(in->set_part(0, 2), AceException);

    // A ";" inside quotes or comments does not split; empty statements and a
    // final comment are skipped.
    const Input quoted =
        odbc(" ; SELECT 'a;b', \"name\" FROM t WHERE name = 'bo;b' /* x */; /* ; */ ; -- end;");
    EXPECT_EQ(records(quoted.get()), (std::vector<Fields>{{"a;b", "bo;b"}}));
}

TEST_F(OdbcTest, ValuesNullAndLongText) {
    const Input in = odbc("SELECT note FROM t ORDER BY id");
    std::vector<int64_t> results;
    const std::vector<Fields> got = records(in.get(), &results);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0][0], "line one");  // line feeds and tabs become blanks
    EXPECT_EQ(got[1][0], "tab here");
    EXPECT_EQ(results[2], -2);  // SQL NULL is a missing field
    EXPECT_EQ(got[3][0], std::string(100000, 'x'));
    EXPECT_EQ(results[3], 100000);

    const Input fill = odbc("SELECT id, note FROM t WHERE id = 3");
    fill->set_error_correction(DAMO_FILL_FIELDS, "?", nullptr);
    EXPECT_EQ(records(fill.get()), (std::vector<Fields>{{"3", "?"}}));
    // A later statement of another width goes to the correction; a dropped
    // row reads the next.
    const Input drop = odbc("SELECT id FROM t WHERE id = 1; SELECT id, name FROM t WHERE id = 2; SELECT 9");
    drop->set_error_correction(DAMO_IGNORE_LINE, nullptr, nullptr);
    EXPECT_EQ(records(drop.get()), (std::vector<Fields>{{"1"}, {"9"}}));
}

TEST_F(OdbcTest, Errors) {
    try {
        odbc("SELECT 1", "qv_no_such_source");
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        const std::string t = exception_text(e);
        EXPECT_EQ(t.rfind("::Error in DamoODBCConnection DB Connection: -1.", 0), 0u) << t;
        EXPECT_NE(t.find("Diag: 1, SQLSTATE: "), std::string::npos) << t;
    }
    try {
        odbc("SELECT * FROM no_such_table");
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_EQ(exception_text(e).rfind("::Error in DamoODBCConnection Statement: -1.", 0), 0u);
    }
    EXPECT_THROW(odbc(" ; -- nothing"), AceException);
    EXPECT_THROW(
        odbc("SELECT 1;SELECT 1;SELECT 1;SELECT 1;SELECT 1;SELECT 1;SELECT 1;SELECT 1;SELECT 1;SELECT 1;"
             "SELECT 1"),
        AceException);
    DamoODBCConnection c;
    EXPECT_EQ(c.set_statements("SELECT 1"), 1);
    EXPECT_EQ(c.execute_next_statement(), -1);  // not connected
    EXPECT_THROW(c.execute_next_statement(), AceException);
}

TEST_F(OdbcTest, DataSourcesListTheLastFirst) {
    DamoODBCConnection c;
    const auto sources = c.list_data_sources();
    ASSERT_GE(sources.size(), 2u);
    size_t first = sources.size(), second = sources.size();
    for (size_t i = 0; i < sources.size(); i++) {
        if (sources[i].first == "qv_first") first = i;
        if (sources[i].first == "qv_second") second = i;
    }
    ASSERT_LT(first, sources.size());
    EXPECT_LT(second, first);
    EXPECT_EQ(sources[first].second, "QvSQLite3");
}

TEST_F(OdbcTest, EncryptedPasswordFromOpenssl) {
    const std::string priv = path("key.priv"), pub = path("key.pub");
    ASSERT_EQ(AceCrypto::generate_keys(priv.c_str(), pub.c_str(), 2048), 0);
    // The public key as PEM for openssl, which encrypts with OAEP and SHA-1.
    std::string hex = read_file(pub);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
    write_file(path("pub.hex"), hex);
    const std::string plain = "S3cr3t-Pass-73";
    write_file(path("plain.txt"), plain);
    ASSERT_EQ(qv_run_tool({"xxd", "-r", "-p", path("pub.hex"), path("pub.der")}, "", path("x.out")), 0);
    ASSERT_EQ(qv_run_tool({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", path("pub.der"), "-out",
                           path("pub.pem")},
                          "", path("o.out")),
              0);
    ASSERT_EQ(qv_run_tool({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", path("pub.pem"), "-pkeyopt",
                           "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha1", "-pkeyopt",
                           "rsa_mgf1_md:sha1", "-in", path("plain.txt"), "-out", path("ct.bin")},
                          "", path("o.out")),
              0);
    int status = 0;
    const std::vector<std::string> lines = qv_run_lines({"xxd", "-p", "-c", "4096", path("ct.bin")}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 1u);
    const std::string cipher = lines[0];

    std::vector<std::string> outputs;
    const Input in(
        create_damo_odbc_input("qv_first", "user", "", cipher.c_str(), priv.c_str(), "SELECT 1", &rep_));
    EXPECT_EQ(records(in.get()), (std::vector<Fields>{{"1"}}));
    // Failures name no password.
    auto fails = [&](const char* dsn, const char* key) {
        try {
            Input(create_damo_odbc_input(dsn, "user", "", cipher.c_str(), key, "SELECT 1", &rep_));
            ADD_FAILURE() << "no exception";
        } catch (const AceException& e) {
            outputs.push_back(exception_text(e));
        }
    };
    fails("qv_no_such_source", priv.c_str());
    fails("qv_first", "");  // no built-in key
    chmod(priv.c_str(), 0644);
    fails("qv_first", priv.c_str());  // readable by others
    chmod(priv.c_str(), 0600);
    if (geteuid() == 0 && chown(priv.c_str(), 65534, 65534) == 0) {
        fails("qv_first", priv.c_str());  // not the user's own
        EXPECT_EQ(chown(priv.c_str(), 0, 0), 0);
    }
    fails("qv_first", pub.c_str());  // not a private key
    EXPECT_GE(outputs.size(), 4u);
    for (const std::string& m : rep_.messages) outputs.push_back(m);
    for (const std::string& o : outputs) EXPECT_EQ(o.find(plain), std::string::npos) << o;

    // Our own encryption decrypts with openssl.
    AceAttach arena;
    const char* mine = encrypt_odbc_password(plain.c_str(), pub.c_str(), &arena);
    write_file(path("mine.hex"), mine);
    ASSERT_EQ(qv_run_tool({"xxd", "-r", "-p", path("mine.hex"), path("mine.bin")}, "", path("x.out")), 0);
    ASSERT_EQ(qv_run_tool({"xxd", "-r", "-p", priv, path("priv.der")}, "", path("x.out")), 0);
    ASSERT_EQ(qv_run_tool({"openssl", "pkeyutl", "-decrypt", "-keyform", "DER", "-inkey", path("priv.der"),
                           "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha1", "-pkeyopt",
                           "rsa_mgf1_md:sha1", "-in", path("mine.bin"), "-out", path("back.txt")},
                          "", path("o.out")),
              0);
    EXPECT_EQ(read_file(path("back.txt")), plain);
    EXPECT_THROW(encrypt_odbc_password(plain.c_str(), "", &arena), AceException);
}

}  // namespace
