// The SQL word tables and their lookups.
#include "orxconsts.h"

#include <array>

#include "orxstring_collate.h"

namespace halvo {

namespace {

// Function names and their function ids.
constexpr std::array<std::string_view, 86> kFunctionNames = {
    "ABORTED", "ABS", "ACOS", "ALLTRIM", "ASIN", "ATAN", "ATAN2", "AVG", "BOF", "CARDINALITY",
    "CASE", "CAST", "CEIL", "CEILING", "CHARACTER_LENGTH", "CHAR_LENGTH", "COALESCE",
    "COLUMNCOUNT", "COLUMNNAME", "CONCAT", "COS", "COT", "COUNT", "CURRENT_COMPUTER",
    "CURRENT_DATABASE", "CURRENT_DATE", "CURRENT_GUID", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_USER", "CURRENT_VERSION", "DEGREES", "EOF", "ERRORCODE", "ERRORMSG", "EXISTS",
    "EXP", "EXTRACT", "FLOOR", "IF", "IFNULL", "INTRANSACTION", "LCASE", "LEFT", "LENGTH",
    "LIST", "LN", "LOADINGUPDATES", "LOG", "LOG10", "LOWER", "LTRIM", "MAX", "MIN", "NULLIF",
    "OCCURS", "OPERATION", "PI", "POS", "POSITION", "POWER", "QUOTEDSTR", "RADIANS", "RAND",
    "REPEAT", "REPLACE", "RIGHT", "ROUND", "ROWCOUNT", "ROWSAFFECTED", "RTRIM", "RUNSUM",
    "SENSITIVE", "SIGN", "SIN", "SQRT", "STDDEV", "SUBSTR", "SUBSTRING", "SUM", "TAN", "TRIM",
    "TRUNC", "TRUNCATE", "UCASE", "UPPER",
};

// Entry i is the id of entry i of kFunctionNames, so a word and its id must be inserted or removed
// at the same position. CEIL and CEILING, at 12 and 13, both hold 29. The ids do not ascend,
// because the words are in text order: ALLTRIM, at 3, holds 102. Codes without a word of their
// own, such as 26, 27, 52 to 61, 99 and 106, do not appear here.
constexpr std::array<std::uint8_t, 86> kFunctionIds = {
    17, 18, 19, 102, 20, 21, 22, 23, 24, 25, 63, 28, 29, 29, 68, 68, 30, 31, 32, 33, 34, 35,
    36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 62, 65, 64, 66, 73, 67, 68,
    69, 71, 70, 71, 72, 73, 103, 74, 75, 76, 77, 78, 79, 80, 80, 81, 82, 83, 84, 85, 86, 87,
    88, 89, 90, 104, 91, 92, 93, 94, 95, 96, 97, 97, 98, 100, 101, 105, 105, 107, 107,
};

// First words of statements and their dispatch ids; TABLE shares SELECT's.
constexpr std::array<std::string_view, 30> kStatementWords = {
    "ALTER", "BACKUP", "COPY", "CREATE", "DELETE", "DISABLE", "DISCONNECT", "DROP", "EMPTY",
    "ENABLE", "EXPORT", "GRANT", "IMPORT", "INSERT", "LOAD", "MIGRATE", "OPTIMIZE", "PUBLISH",
    "REMOVE", "RENAME", "REPAIR", "RESTORE", "REVOKE", "SAVE", "SELECT", "SET", "TABLE",
    "UNPUBLISH", "UPDATE", "VERIFY",
};

// Parallel to kStatementWords. Since only the first word is looked up, ids that depend on later
// words are absent: SET yields 245, while 213, 224, 246 and 249 cannot come from this table.
constexpr std::array<std::uint8_t, 30> kStatementIds = {
    211, 212, 214, 215, 216, 218, 219, 220, 221, 222, 223, 225, 228, 229, 230, 231, 232, 233,
    234, 235, 237, 239, 240, 243, 244, 245, 244, 247, 248, 250,
};

// First words of procedural statements and their ids.
constexpr std::array<std::string_view, 27> kProceduralWords = {
    "ABORT", "CALL", "CASE", "CLOSE", "COMMIT", "DECLARE", "DELETE", "EXECUTE", "FETCH", "IF",
    "INSERT", "ITERATE", "LEAVE", "LOOP", "OPEN", "PREPARE", "RAISE", "REFRESH", "REPEAT",
    "RETRY", "ROLLBACK", "SET", "START", "UNPREPARE", "UPDATE", "USE", "WHILE",
};

// Parallel to kProceduralWords. EXECUTE gives 185, and 186 for EXECUTE IMMEDIATE is not listed;
// RETURN (200) and 203 to 205 have no entry either.
constexpr std::array<std::uint8_t, 27> kProceduralIds = {
    178, 179, 180, 181, 182, 183, 184, 185, 187, 189, 190, 191, 192, 193, 194, 195, 196, 197,
    198, 199, 201, 202, 206, 207, 208, 209, 210,
};

// Published vocabulary: reserved words, statement names, type words and
// literal words.
constexpr std::array<std::string_view, 271> kReservedWords = {
    "ABORT", "ABSOLUTE", "ACTION", "ADD", "ADDRESS", "AFTER", "ALL", "ALTER", "ALWAYS", "AND",
    "ANSI", "ARRAY", "AS", "ASENSITIVE", "ATTRIBUTES", "AUTO", "BACKUP", "BACKUPS", "BEFORE",
    "BEGIN", "BETWEEN", "BLOCK", "BOTH", "BUFFER", "BY", "CALL", "CARDINALITY", "CASCADE",
    "CASE", "CATALOG", "CATEGORY", "CHECK", "CLOSE", "CODE", "COLLATE", "COLUMN", "COMMIT",
    "COMPRESSION", "COMPUTED", "CONSTRAINT", "CONSTRAINTS", "CONTAIN", "CONTAINS", "CONTENTS",
    "COPY", "CREATE", "CURSOR", "CURSOR_SENSITIVITY", "DAILY", "DATA", "DATABASE", "DATE",
    "DAYS", "DECLARE", "DEFAULT", "DEFAULTS", "DELETE", "DELIMITED", "DELIMITER", "DESC",
    "DESCENDING", "DESCRIPTION", "DISABLE", "DISCONNECT", "DISTINCT", "DO", "DOES", "DROP",
    "ELSE", "ELSEIF", "EMPTY", "ENABLE", "ENCODING", "ENCRYPTED", "END", "ERROR", "ESCAPE",
    "EVERY", "EXCEPT", "EXCEPTION", "EXCLUDE", "EXCLUDING", "EXECUTE", "EXPORT", "EXTERNAL",
    "FETCH", "FILE", "FILES", "FILTER", "FINALLY", "FIRST", "FLUSH", "FOR", "FOREIGN",
    "FORMAT", "FOURTH", "FROM", "FULL", "FUNCTION", "GENERATED", "GENERATOR", "GRANT", "GROUP",
    "HAVING", "HEADERS", "HOST", "HOURLY", "HOURS", "IDENTITY", "IF", "IGNORE", "IMMEDIATE",
    "IMPORT", "IN", "INCLUDE", "INCLUDING", "INCREMENT", "INDEX", "INDEXED", "INDEXES",
    "INNER", "INOUT", "INSENSITIVE", "INSERT", "INTERSECT", "INTO", "IS", "ITERATE", "JOB",
    "JOIN", "JOINOPTIMIZECOSTS", "KEEP", "KEY", "LAST", "LEADING", "LEAVE", "LEFT", "LENGTH",
    "LIKE", "LIST", "LITERAL", "LOAD", "LOCAL", "LOCK", "LOG", "LOOP", "MAINTAIN", "MEMORY",
    "MESSAGE", "MIGRATE", "MIGRATOR", "MINUTES", "MISSING", "MODULE", "MONTHLY", "MOVE",
    "NAME", "NEXT", "NO", "NOJOINOPTIMIZE", "NONE", "NOT", "NULLABLE", "OF", "ON", "ONCE",
    "ONLY", "OPEN", "OPTIMIZE", "OPTION", "OR", "ORDER", "OUT", "OUTER", "PAGE", "PASSWORD",
    "PATH", "PM", "PORT", "PREPARE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PROGRESS",
    "PUBLISH", "PUBLISHED", "QUOTE", "RAISE", "RANGE", "READONLY", "READWRITE", "REDEFINE",
    "REFERENCES", "REFRESH", "RELATIVE", "REMOTE", "REMOVE", "RENAME", "REPAIR", "REPEAT",
    "RESET", "RESTART", "RESTORE", "RESTRICT", "RETRY", "RETURN", "RETURNS", "REVOKE", "RIGHT",
    "ROLE", "ROLLBACK", "ROW", "ROWS", "RUN", "SAVE", "SCRIPT", "SELECT", "SENSITIVE",
    "SERVER", "SERVICE", "SESSION", "SET", "SIGNATURE", "SIZE", "START", "STATEMENT",
    "STATISTICS", "STATUS", "STORE", "STRUCTURE", "TABLE", "TABLES", "TEMPORARY", "TEXT",
    "THEN", "THIRD", "TIMEOUT", "TO", "TRAILING", "TRANSACTION", "TRIGGER", "TRIGGERS", "TYPE",
    "UNENCRYPTED", "UNICODE", "UNION", "UNIQUE", "UNPREPARE", "UNPUBLISH", "UNTIL", "UPDATE",
    "UPDATES", "USE", "USER", "USING", "UTC", "VALUES", "VERIFY", "VERSION", "VIEW", "WEEKLY",
    "WEEKS", "WHEN", "WHERE", "WHILE", "WITH", "WITHOUT", "WORD", "WORK", "XML",
};

// Whole names, compared as one string, so a text matches only with the same single blanks between
// its words. The blank (32) sorts before the letters and takes part in the order. The declared
// count must equal the number of entries: a larger one compiles and leaves empty views at the end,
// which breaks the ascending order.
constexpr std::array<std::string_view, 59> kStatementNames = {
    "ALTER DATABASE", "ALTER FUNCTION", "ALTER INDEX", "ALTER JOB", "ALTER MIGRATOR",
    "ALTER MODULE", "ALTER PROCEDURE", "ALTER ROLE", "ALTER STORE", "ALTER TABLE",
    "ALTER TEXT", "ALTER TRIGGER", "ALTER USER", "ALTER VIEW", "ALTER WORD", "BACKUP DATABASE",
    "COPY FILE", "CREATE", "DELETE", "DISABLE TRIGGER", "DISCONNECT SERVER SESSION",
    "DROP DATABASE", "DROP FUNCTION", "DROP INDEX", "DROP JOB", "DROP MIGRATOR", "DROP MODULE",
    "DROP PROCEDURE", "DROP ROLE", "DROP STORE", "DROP TABLE", "DROP TEXT", "DROP TRIGGER",
    "DROP USER", "DROP VIEW", "DROP WORD", "EMPTY TABLE", "ENABLE TRIGGER", "EXPORT TABLE",
    "GRANT", "IMPORT TABLE", "INSERT", "LOAD UPDATES", "MIGRATE DATABASE", "OPTIMIZE TABLE",
    "PUBLISH DATABASE", "REMOVE SERVER SESSION", "RENAME", "REPAIR TABLE", "RESTORE DATABASE",
    "REVOKE", "SAVE UPDATES", "SELECT", "SET BACKUPS STORE", "SET FILES STORE",
    "SET UPDATES STORE", "UNPUBLISH DATABASE", "UPDATE", "VERIFY TABLE",
};

// Single words only; DOUBLE and PRECISION are separate entries. The table overlaps kReservedWords
// in part: DATE is in both, INT only here.
constexpr std::array<std::string_view, 35> kTypeWords = {
    "BIGINT", "BINARY", "BLOB", "BOOL", "BOOLEAN", "BYTE", "CHAR", "CHARACTER", "CLOB", "DATE",
    "DAY", "DECIMAL", "DOUBLE", "FLOAT", "GUID", "HOUR", "INT", "INTEGER", "INTERVAL", "LARGE",
    "MINUTE", "MONTH", "MSECOND", "NUMERIC", "OBJECT", "PRECISION", "SECOND", "SMALLINT",
    "TIME", "TIMESTAMP", "VARBYTE", "VARCHAR", "VARYING", "WEEK", "YEAR",
};

// None of these three is in kReservedWords, so a search there does not find them.
constexpr std::array<std::string_view, 3> kLiteralWords = {
    "FALSE", "NULL", "TRUE",
};

// Joins a word table to its id table by position. Both spans must have the same length, as the
// index found in the first is used on the second without a further check.
std::uint8_t LookUp(std::span<const std::string_view> words, std::span<const std::uint8_t> ids,
                    std::string_view text) {
    // The index is signed because -1 means not found; it has to be tested before the cast, which
    // would turn -1 into a huge subscript.
    const int index = FindSqlWord(words, text);
    // 0 is free to mean "no id" because the smallest id in the three tables is 17.
    return index < 0 ? 0 : ids[static_cast<std::size_t>(index)];
}

}  // namespace

// The accessors return views of constant arrays with static storage, so the spans stay valid for
// the whole run and the caller owns nothing.
std::span<const std::string_view> FunctionNames() { return kFunctionNames; }
std::span<const std::uint8_t> FunctionIds() { return kFunctionIds; }
std::span<const std::string_view> StatementWords() { return kStatementWords; }
std::span<const std::uint8_t> StatementIds() { return kStatementIds; }
std::span<const std::string_view> ProceduralWords() { return kProceduralWords; }
std::span<const std::uint8_t> ProceduralIds() { return kProceduralIds; }
// This table and the three after it have no ids; a search in them yields only a position or -1.
std::span<const std::string_view> ReservedWords() { return kReservedWords; }
std::span<const std::string_view> StatementNames() { return kStatementNames; }
std::span<const std::string_view> TypeWords() { return kTypeWords; }
std::span<const std::string_view> LiteralWords() { return kLiteralWords; }

// The one order that both the tables and the search rely on. A new word must be placed by it, not
// by eye: CHARACTER_LENGTH comes before CHAR_LENGTH, since at the fifth character "A" (65) is less
// than "_" (95).
int CompareSqlWords(std::string_view a, std::string_view b) {
    // The binary collation's case-insensitive order: codes compared after
    // upper-casing, so "_" (95) sorts after every letter.
    return CompareTextAnsi(a, b, 0, true);
}

// Requires a table ascending under CompareSqlWords; in an unsorted one, words that are present can
// be missed. In the literal words, "true" is compared with NULL at 1, which moves low to 2, and is
// found there. "maybe" sorts before NULL, so high becomes 0; it sorts after FALSE, so low becomes
// 1 and the loop ends.
int FindSqlWord(std::span<const std::string_view> table, std::string_view text) {
    int low = 0;
    // Must be signed: an empty table gives -1, so the loop is skipped, and high also drops to -1
    // when the text sorts before the first word.
    int high = static_cast<int>(table.size()) - 1;
    // Both bounds are inclusive, so the range low == high still has one word to test. Each miss
    // excludes middle itself, which guarantees that the loop ends.
    while (high >= low) {
        const int middle = low + (high - low) / 2;
        const int r = CompareSqlWords(table[static_cast<std::size_t>(middle)], text);
        // A negative result means that the table word sorts before the text, so the search goes on
        // in the upper half.
        if (r < 0)
            low = middle + 1;
        else if (r > 0)
            high = middle - 1;
        else
            return middle;
    }
    // The bounds have crossed, so no entry equals the text; LookUp turns this into 0.
    return -1;
}

// Case does not matter: "ceil" and "CEILING" both give 29. A name outside the table, such as that
// of a user-defined function, gives 0 and not fnUserFunction.
std::uint8_t FunctionIdOf(std::string_view text) {
    return LookUp(kFunctionNames, kFunctionIds, text);
}

// TABLE, at 26, gives 244, the same id as SELECT at 24, so the id alone does not tell which word
// was written.
std::uint8_t StatementIdOf(std::string_view text) {
    return LookUp(kStatementWords, kStatementIds, text);
}

// Some words are in more than one table, so the caller must choose the lookup by context: DELETE
// is 184 here but 216 from StatementIdOf, and IF is 189 here but 65 from FunctionIdOf.
std::uint8_t ProceduralIdOf(std::string_view text) {
    return LookUp(kProceduralWords, kProceduralIds, text);
}

}  // namespace halvo
