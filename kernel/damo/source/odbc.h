// DamoODBCConnection and the ODBC input.
//
// The connection wraps the ODBC 3 handles (environment, connection,
// statement), runs up to kMaxStatements SQL statements in turn and hands out
// their rows as texts: every column is read whole with SQLGetData (values of
// any length), SQL NULL is a missing value, and line feeds, carriage returns
// and tabs become blanks. Statements are split only at a ";" outside quotes
// ('...', "...", `...`, [...]) and comments (-- and /* */); statements that
// hold nothing but blanks and comments are skipped. SQL is never built from
// data values.
//
// ODBC failures throw AceException with the text "::Error in
// DamoODBCConnection Environment: %d.", "... DB Connection: %d." or "...
// Statement: %d." (the return code) followed by "Diag: %d, SQLSTATE: %s
// NativeError: %d ErrMsg: %s" for every diagnostic record of the failing
// handle.
//
// Passwords: an encrypted password is RSA ciphertext (hex text) under a key
// pair of the user's own; there is no built-in key pair, so a key file is
// required, and a private key file that is not a regular file owned by the
// user, or that others may read, is refused. The plain password exists only
// around SQLConnect in a buffer that is wiped afterwards; it is never copied
// into an input, a message or an exception.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>
#include <vector>

#include "damo/input/input.h"

class DamoODBCConnection {
  public:
    static constexpr int kMaxStatements = 10;

    DamoODBCConnection();
    ~DamoODBCConnection() { close(); }
    DamoODBCConnection(const DamoODBCConnection&) = delete;
    DamoODBCConnection& operator=(const DamoODBCConnection&) = delete;

    // Connects to a data source; 0. Throws the connection error.
    int connect(const char* dataSource, const char* user, const char* password);
    // Splits the SQL text into statements (see above); their number. More
    // than kMaxStatements throws AceException.
    int set_statements(const char* sql);
    // Runs the next statement; 0, or -1 when not connected. Throws when none
    // is left or the statement fails.
    int execute_next_statement();
    // The next row of the statements: the number of columns, with the values
    // in *values (a missing one for SQL NULL); -1 when no row is left.
    int fetch_row(std::vector<std::string>* values, std::vector<bool>* missing);
    // The column names of the current statement; -1 when it has no columns.
    int get_column_names(std::vector<std::string>* names) const;
    int get_num_columns() const { return numColumns; }
    // The data sources (name, description), the last the driver manager
    // lists first.
    std::vector<std::pair<std::string, std::string>> list_data_sources();
    // Frees the statement, disconnects and frees the handles.
    void close();

    enum Kind { ENVIRONMENT, CONNECTION, STATEMENT };
    // Throws the error text of a failing call (kind, return code).
    [[noreturn]] void raise_error(int kind, SQLRETURN rc);

  private:
    void free_statement();
    void bind_columns();

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
    bool described = false;  // the result columns of the statement are known
    int numColumns = 0;
    std::vector<std::string> columnNames;
    std::vector<std::string> statements;
    size_t nextStatement = 0;
};

// The ciphertext (upper-case hex text, in arena) of a password under the
// public key in keyFile. Throws AceException without a key file.
char* encrypt_odbc_password(const char* plain, const char* keyFile, AceAttach* arena);
// Checks that keyFile may hold a private key (a regular file of the user's
// own that nobody else may read); throws AceException otherwise.
void damo_check_private_key_file(const char* keyFile);

// The factory; the caller owns the input. With an encrypted password (not
// empty) the key file's private key decrypts it and the plain password is
// ignored. The first statement runs here, so its errors fail the
// construction.
DamoInput* create_damo_odbc_input(const char* dataSource, const char* user, const char* password,
                                  const char* encryptedPassword, const char* keyFile, const char* sql,
                                  AceReporter* reporter);
