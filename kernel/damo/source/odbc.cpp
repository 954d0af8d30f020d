// The ODBC connection (handles, statements, rows, diagnostics), password
// encryption with the user's key files, and the ODBC input.
#include "damo/source/odbc.h"

#include <string.h>

#include <cstring>
#include <exception>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "ace/io/crypto.h"
#include "ace/io/owner_file.h"

namespace {

// Bytes read per SQLGetData call.
constexpr SQLLEN kChunk = 32768;

bool blank_or_comment_only(const std::string& s) {
    for (size_t i = 0; i < s.size(); i++) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
        // The scan stops on the newline or at the end of the text, and the loop's own i++ then
        // steps past it.
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') i++;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t e = s.find("*/", i + 2);
            if (e == std::string::npos) return true;
            i = e + 1;
            continue;
        }
        return false;
    }
    return true;
}

// Splits sql at the ";" that stand outside quotes and comments.
std::vector<std::string> split_statements(const std::string& sql) {
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;  // the closing character of the open quote
    for (size_t i = 0; i < sql.size(); i++) {
        const char c = sql[i];
        if (quote) {
            cur += c;
            // A doubled quote needs no special case: in 'it''s; x' the second quote closes the
            // string and the third opens it again at once, so the ";" still counts as quoted.
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c == '[') {
            // An identifier in brackets ends at "]" and not at a second "[", so the closing
            // character is stored and not the opening one.
            quote = ']';
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t e = sql.find('\n', i);
            const size_t end = e == std::string::npos ? sql.size() : e;
            // The comment stays in the statement, but quotes and ";" inside it are not looked at.
            // The newline is not copied here; the next round of the loop appends it.
            cur.append(sql, i, end - i);
            i = end - 1;
            continue;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t e = sql.find("*/", i + 2);
            const size_t end = e == std::string::npos ? sql.size() : e + 2;
            cur.append(sql, i, end - i);
            i = end - 1;
            continue;
        } else if (c == ';') {
            // Pieces without SQL are dropped: "SELECT 1; ; -- end" gives the single statement
            // "SELECT 1". An empty piece must not be sent to the driver as a statement.
            if (!blank_or_comment_only(cur)) out.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    // The last statement needs no ";" after it, so what remains is tested in the same way.
    if (!blank_or_comment_only(cur)) out.push_back(cur);
    return out;
}

void blank_controls(std::string* s) {
    // Each character is replaced by one blank, so the length of the value does not change.
    for (char& c : *s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
}

// The ODBC functions take SQLCHAR pointers that are not const, even for input text. A null pointer
// becomes "", because the calls pass SQL_NTS and so need a terminated string.
SQLCHAR* sql_text(const char* s) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s ? s : ""));
}

}  // namespace

DamoODBCConnection::DamoODBCConnection() {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    if (!SQL_SUCCEEDED(rc)) {
        // There is no handle to read diagnostics from, so the error carries only the return code
        // and raise_error is not used.
        env = SQL_NULL_HENV;
        throw AceException("::Error in DamoODBCConnection Environment",
                           "Cannot allocate the environment: %d.", static_cast<int>(rc));
    }
    // The ODBC version has to be declared on the environment before a connection handle can be
    // allocated from it.
    rc =
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER);
    if (!SQL_SUCCEEDED(rc)) {
        // The destructor does not run for an object whose constructor throws, so the handles
        // obtained so far are released here. The diagnostics are read first, since they go away
        // with the handle.
        try {
            raise_error(ENVIRONMENT, rc);
        } catch (...) {
            close();
            throw;
        }
    }
    rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(rc)) {
        dbc = SQL_NULL_HDBC;
        try {
            // No connection handle exists after this failure; the driver manager leaves the
            // diagnostics on the environment it was asked to allocate from.
            raise_error(ENVIRONMENT, rc);
        } catch (...) {
            close();
            throw;
        }
    }
}

// Does not return: each path ends in an AceException. It has to be called before another ODBC call
// on the same handle, because such a call discards the diagnostic records.
void DamoODBCConnection::raise_error(int kind, SQLRETURN rc) {
    std::string text;
    SQLSMALLINT type;
    SQLHANDLE handle;
    char head[96];
    switch (kind) {
        case ENVIRONMENT:
            std::snprintf(head, sizeof head, "::Error in DamoODBCConnection Environment: %d.",
                          static_cast<int>(rc));
            type = SQL_HANDLE_ENV;
            handle = env;
            break;
        case CONNECTION:
            std::snprintf(head, sizeof head, "::Error in DamoODBCConnection DB Connection: %d.",
                          static_cast<int>(rc));
            type = SQL_HANDLE_DBC;
            handle = dbc;
            break;
        case STATEMENT:
            std::snprintf(head, sizeof head, "::Error in DamoODBCConnection Statement: %d.",
                          static_cast<int>(rc));
            type = SQL_HANDLE_STMT;
            handle = stmt;
            break;
        default:
            throw AceException("Unrecognized handler connection in Error Display of DamoODBCConnection\n");
    }
    text = head;
    // Diagnostic records are numbered from 1 and are read until the call no longer succeeds. With
    // a null handle the loop is skipped, and the text is the head alone.
    for (SQLSMALLINT rec = 1; handle != SQL_NULL_HANDLE; rec++) {
        SQLCHAR state[6] = {0};
        SQLCHAR message[512] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN d =
            SQLGetDiagRec(type, handle, rec, state, &native, message, sizeof message, &length);
        // A message longer than the buffer returns SQL_SUCCESS_WITH_INFO, which counts as success,
        // so its shortened text is kept.
        if (!SQL_SUCCEEDED(d)) break;
        char line[700];
        std::snprintf(line, sizeof line, "Diag: %d, SQLSTATE: %s NativeError: %d ErrMsg: %s",
                      static_cast<int>(rec), reinterpret_cast<char*>(state), static_cast<int>(native),
                      reinterpret_cast<char*>(message));
        text += line;
    }
    // The whole text is the detail (the condition stays empty).
    throw AceException(nullptr, "%s", text.c_str());
}

int DamoODBCConnection::connect(const char* dataSource, const char* user, const char* password) {
    const SQLRETURN rc =
        SQLConnect(dbc, sql_text(dataSource), SQL_NTS, sql_text(user), SQL_NTS, sql_text(password), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) raise_error(CONNECTION, rc);
    // Set only after SQLConnect has succeeded, because close() uses it to decide whether there is
    // a connection to end with SQLDisconnect.
    connected = true;
    return 0;
}

int DamoODBCConnection::set_statements(const char* sql) {
    std::vector<std::string> parts = split_statements(sql ? sql : "");
    // The check comes before the assignment, so a list that is too long leaves the earlier
    // statements and the position among them unchanged.
    if (static_cast<int>(parts.size()) > kMaxStatements)
        throw AceException("Too many SQL statements", "%d statements, at most %d",
                           static_cast<int>(parts.size()), kMaxStatements);
    statements = std::move(parts);
    nextStatement = 0;
    return static_cast<int>(statements.size());
}

void DamoODBCConnection::free_statement() {
    if (stmt != SQL_NULL_HSTMT) {
        // Only a statement with result columns has a cursor to close. One without columns, such as
        // an UPDATE, goes straight to freeing the handle.
        if (described && numColumns > 0) SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    stmt = SQL_NULL_HSTMT;
    // With described false, fetch_row and get_column_names return -1 and do not touch the freed
    // handle.
    described = false;
    numColumns = 0;
    columnNames.clear();
}

int DamoODBCConnection::execute_next_statement() {
    if (nextStatement >= statements.size())
        throw AceException(
            "Error trying to execute SQL Statement. Trying to execute statement that doesn't exist");
    if (!connected) {
        // Without a connection the statement is passed over and still counts as used, so repeated
        // calls come to the exception above once the list is exhausted.
        nextStatement++;
        return -1;
    }
    free_statement();
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    if (!SQL_SUCCEEDED(rc)) {
        stmt = SQL_NULL_HSTMT;
        // The allocation failed on the connection, so the diagnostics are found there and not on a
        // statement.
        raise_error(CONNECTION, rc);
    }
    rc = SQLExecDirect(stmt, sql_text(statements[nextStatement].c_str()), SQL_NTS);
    // SQL_NO_DATA is the normal answer to an UPDATE or DELETE that matched no rows, so it is not
    // treated as an error.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) raise_error(STATEMENT, rc);
    bind_columns();
    // The position advances only after the statement was run and its columns described. If a step
    // before throws, the next call tries the same statement again.
    nextStatement++;
    return 0;
}

void DamoODBCConnection::bind_columns() {
    SQLSMALLINT n = 0;
    SQLRETURN rc = SQLNumResultCols(stmt, &n);
    if (!SQL_SUCCEEDED(rc)) raise_error(STATEMENT, rc);
    // The number is 0 for a statement that produces no result set; the loop below then does
    // nothing.
    numColumns = n;
    // ODBC numbers result columns from 1, whereas columnNames counts from 0.
    for (SQLUSMALLINT c = 1; c <= n; c++) {
        SQLCHAR name[256] = {0};
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        rc = SQLDescribeCol(stmt, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
        if (!SQL_SUCCEEDED(rc)) raise_error(STATEMENT, rc);
        columnNames.emplace_back(reinterpret_cast<char*>(name));
    }
    // Set last, so a failure while describing a column leaves the statement marked as not
    // described, and no rows are fetched from it.
    described = true;
}

int DamoODBCConnection::fetch_row(std::vector<std::string>* values, std::vector<bool>* missing) {
    if (!values || !missing) return -1;
    for (;;) {
        if (!described || numColumns == 0) return -1;
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) {
            // The end of one result leads into the next statement, so the rows of "SELECT a FROM
            // t; SELECT b FROM u" arrive as one sequence. The column count may change between
            // them; the caller sees this from the returned number.
            if (nextStatement >= statements.size() || !connected) return -1;
            execute_next_statement();
            continue;
        }
        if (!SQL_SUCCEEDED(rc)) raise_error(STATEMENT, rc);
        // Whatever an earlier row left in the vectors is replaced, and each column begins as an
        // empty value that is not missing.
        values->assign(static_cast<size_t>(numColumns), std::string());
        missing->assign(static_cast<size_t>(numColumns), false);
        std::vector<char> buffer(static_cast<size_t>(kChunk));
        for (int c = 0; c < numColumns; c++) {
            std::string& v = (*values)[static_cast<size_t>(c)];
            for (;;) {
                SQLLEN indicator = 0;
                const SQLRETURN g = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR,
                                               buffer.data(), kChunk, &indicator);
                // The earlier calls have already delivered the whole value, so there is nothing
                // left to append.
                if (g == SQL_NO_DATA) break;
                if (!SQL_SUCCEEDED(g)) raise_error(STATEMENT, g);
                if (indicator == SQL_NULL_DATA) {
                    (*missing)[static_cast<size_t>(c)] = true;
                    break;
                }
                // A full chunk (its last byte the terminating zero) when the
                // value goes on, else the rest.
                const bool more =
                    g == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator >= kChunk);
                // For a value of 40000 characters the first call reports 40000, at least the chunk
                // of 32768, and 32767 characters are appended. The second call reports the
                // remaining 7233 and ends the loop. A value of exactly 32767 fits with its
                // terminating zero and needs one call.
                v.append(buffer.data(), more ? static_cast<size_t>(kChunk - 1) : std::strlen(buffer.data()));
                if (!more) break;
            }
            // Done once the value is complete, so that the pieces read above are treated alike.
            blank_controls(&v);
        }
        return numColumns;
    }
}

int DamoODBCConnection::get_column_names(std::vector<std::string>* names) const {
    // The caller's vector is left unchanged when there is no described statement. A statement
    // without columns is described all the same and gives 0 names.
    if (!described) return -1;
    *names = columnNames;
    return numColumns;
}

std::vector<std::pair<std::string, std::string>> DamoODBCConnection::list_data_sources() {
    std::vector<std::pair<std::string, std::string>> out;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLCHAR name[SQL_MAX_DSN_LENGTH + 1] = {0};
        SQLCHAR description[100] = {0};
        SQLSMALLINT nameLength = 0, descriptionLength = 0;
        // Only the environment handle is used, so the sources can be listed before connect() is
        // called.
        const SQLRETURN rc = SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                            sizeof description, &descriptionLength);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        // Each source goes to the front, so the result is in the reverse of the order in which the
        // driver manager reports them.
        out.insert(out.begin(), {reinterpret_cast<char*>(name), reinterpret_cast<char*>(description)});
        direction = SQL_FETCH_NEXT;
    }
    return out;
}

// ODBC wants handles released from the inside out: the statement, then the connection itself, then
// its handle, and the environment last. Each handle is set to null afterwards, so a second call
// finds nothing to release.
void DamoODBCConnection::close() {
    if (connected) {
        free_statement();
        SQLDisconnect(dbc);
        connected = false;
    } else {
        free_statement();
    }
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc = SQL_NULL_HDBC;
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    env = SQL_NULL_HENV;
}

// ---- Passwords ----

void damo_check_private_key_file(const char* keyFile) {
    if (!keyFile || !*keyFile)
        throw AceException("Cannot decrypt the ODBC password",
                           "An encrypted password needs a key file; there is no built-in key");
    AceFileFacts facts;
    if (AceOwnerFile::link_facts(keyFile, &facts) != 0 || !facts.regular)
        throw AceException("Cannot decrypt the ODBC password", "Key file '%s' is no regular file", keyFile);
    if (!facts.owned)
        throw AceException("Cannot decrypt the ODBC password", "Key file '%s' is not owned by the user",
                           keyFile);
    // The mask covers the permission bits of the group and of others: 0600 leaves 0 and passes,
    // while 0640 leaves 040 and is refused.
    if (facts.permissions & 077u)
        throw AceException("Cannot decrypt the ODBC password", "Key file '%s' may be read by others",
                           keyFile);
}

char* encrypt_odbc_password(const char* plain, const char* keyFile, AceAttach* arena) {
    if (!keyFile || !*keyFile)
        throw AceException("Cannot encrypt the ODBC password",
                           "A key file is needed; there is no built-in key");
    try {
        // A null password is encrypted as the empty string and does not count as an error.
        return AceCrypto::encrypt_with_key_file(keyFile, plain ? plain : "", arena);
    } catch (const std::exception& e) {
        throw AceException("Cannot encrypt the ODBC password", "%s", e.what());
    }
}

namespace {

// Connects with the plain password of an encrypted one, held only in a buffer
// that is wiped when the call returns or throws.
void connect_encrypted(DamoODBCConnection* c, const char* dataSource, const char* user, const char* encrypted,
                       const char* keyFile) {
    // The key file is checked before it is used, so a file that others may read is refused before
    // a password is decrypted with it.
    damo_check_private_key_file(keyFile);
    std::vector<char> plain;
    {
        // The arena lives only in this block, so the decrypted text in it is gone before the
        // connection is attempted.
        AceAttach scratch;
        char* text = nullptr;
        try {
            text = AceCrypto::decrypt_with_key_file(keyFile, encrypted, &scratch);
        } catch (const std::exception& e) {
            throw AceException("Cannot decrypt the ODBC password", "%s", e.what());
        }
        const size_t length = std::strlen(text);
        // The extra character is the terminating zero, which connect() needs because it passes the
        // password as SQL_NTS. The vector is empty before and allocates once, so growing leaves no
        // stray copy behind.
        plain.assign(text, text + length + 1);
        // explicit_bzero is used because a plain memset on memory about to be released may be
        // removed by the compiler.
        explicit_bzero(text, length);
    }
    // Declared after plain and so destroyed before it: the bytes are cleared while the vector
    // still owns them, also when connect() throws.
    struct Wipe {
        std::vector<char>* v;
        ~Wipe() { explicit_bzero(v->data(), v->size()); }
    } wipe{&plain};
    c->connect(dataSource, user, plain.data());
}

// Serves the rows of an already executed connection as records. The field pointers lead into
// rowArena, which is emptied at the start of each read, so a record's texts last only until the
// next read_header or read_record.
class DamoOdbcInput : public DamoInput {
  public:
    // The base class is initialised before the members, so c still holds the connection when its
    // column count is read; only after that is it moved into the member.
    DamoOdbcInput(std::unique_ptr<DamoODBCConnection> c, const char* dataSource, AceReporter* rep)
        : DamoInput(c->get_num_columns() > 0 ? c->get_num_columns() : 0, rep), connection(std::move(c)) {
        dsn = arena.strdup(dataSource ? dataSource : "");
        set_num_fields(connection->get_num_columns());
    }

    void set_field(int index, const char* text) override {
        if (index < 0 || index >= capacity) return;
        fields[index] = text ? rowArena.strdup(text) : nullptr;
    }

    int64_t read_header(int64_t* recordNumber) override {
        rowArena.free_all();
        std::vector<std::string> names;
        const int n = connection->get_column_names(&names);
        // The names belong to the current statement. Once reading has moved on to a statement of
        // another width, they no longer fit the fields and the header is refused.
        if (n != numFields) return -1;
        int64_t total = 0;
        for (int i = 0; i < n; i++) {
            set_field(i, names[static_cast<size_t>(i)].c_str());
            total += static_cast<int64_t>(names[static_cast<size_t>(i)].size());
        }
        if (recordNumber) *recordNumber = 1;
        // Returns the summed length of the names: for the columns id and name this is 2 + 4 = 6.
        return total;
    }

    int64_t read_record(int64_t* recordNumber, int) override {
        // The loop repeats only when the correction drops a row; other outcomes return.
        for (;;) {
            errorNumFields = -1;
            rowArena.free_all();
            if (numFields == -1 || endFlag) {
                if (recordNumber) *recordNumber = recordCounter;
                return -1;
            }
            const int count = connection->fetch_row(&values, &missing);
            if (count < 0) {
                // The end is remembered, so later calls return -1 without asking the connection
                // again.
                endFlag = true;
                if (recordNumber) *recordNumber = recordCounter;
                return -1;
            }
            // Rows that are dropped later are counted too, so record numbers follow the rows
            // fetched: if row 2 is dropped, the next record returned has number 3.
            recordCounter++;
            if (recordNumber) *recordNumber = recordCounter;
            bool anyMissing = false;
            for (int i = 0; i < count && i < capacity; i++) {
                set_field(i,
                          missing[static_cast<size_t>(i)] ? nullptr : values[static_cast<size_t>(i)].c_str());
                anyMissing |= missing[static_cast<size_t>(i)];
            }
            // A row that is narrower than expected leaves fields over. They are set to null, since
            // their old texts went away with rowArena.
            for (int i = count; i < numFields; i++) fields[i] = nullptr;
            if (count != numFields || anyMissing) {
                // A row of another width (a later statement) or with SQL NULL
                // goes to the correction: a dropped row reads the next one.
                const int r = correct_record(count == numFields ? -1 : count, 0);
                // The result -2 is handed to the caller as a bad record, while -1 means the row is
                // dropped and the next one is read.
                if (r == -2) return -2;
                if (r == -1) continue;
            }
            // The length is computed after the correction, so that filled texts count as well. A
            // field that is still null adds nothing.
            int64_t total = 0;
            for (int i = 0; i < numFields; i++)
                if (fields[i]) total += static_cast<int64_t>(std::strlen(fields[i]));
            return total;
        }
    }

    int set_part(int, int) override { throw AceException("ODBC sources do not support multiple parts!"); }
    int64_t get_size_kb() override { return 0; }
    const char* get_source_name() override { return dsn; }
    int eof() override { return endFlag; }

  private:
    std::unique_ptr<DamoODBCConnection> connection;
    char* dsn;
    // Kept apart from the base class's arena, which holds dsn: emptying it for each row must not
    // free the source name.
    AceAttach rowArena;
    std::vector<std::string> values;
    std::vector<bool> missing;
    bool endFlag = false;
};

}  // namespace

DamoInput* create_damo_odbc_input(const char* dataSource, const char* user, const char* password,
                                  const char* encryptedPassword, const char* keyFile, const char* sql,
                                  AceReporter* reporter) {
    // The unique_ptr owns the connection until the end, so an exception in one of the steps below
    // destroys it.
    auto c = std::make_unique<DamoODBCConnection>();
    // A non-empty encrypted password takes precedence: the plain one is then ignored.
    if (encryptedPassword && *encryptedPassword)
        connect_encrypted(c.get(), dataSource, user, encryptedPassword, keyFile);
    else
        c->connect(dataSource, user, password);
    if (c->set_statements(sql) == 0) throw AceException("No SQL statement given");
    // The first statement must run before the input is built, because the constructor takes the
    // number of fields from its result columns.
    c->execute_next_statement();
    if (c->get_num_columns() > DAMO_MAX_FIELDS)
        throw AceException("Too many result columns", "%d columns, at most %d", c->get_num_columns(),
                           DAMO_MAX_FIELDS);
    return new DamoOdbcInput(std::move(c), dataSource, reporter);
}
