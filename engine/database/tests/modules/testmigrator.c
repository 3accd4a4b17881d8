/* A migrator module for the database tests: it answers valid SQL for a small
 * schema, as if it read another data source.
 *
 *   Customers (ID INTEGER PRIMARY KEY, Name VARCHAR(20))
 *   Orders    (ID INTEGER PRIMARY KEY, CustomerID INTEGER, Amount INTEGER)
 *   index     ByCustomer ON Orders (CustomerID)
 *   trigger   Stamp BEFORE INSERT ON Customers (fills an empty Name)
 *   view      BigOrders, function Doubled, procedure Touch
 *
 * Parameters (their stream form is the engine's parameter list):
 *   Rows  Integer, rows per table (default 3)
 *   Short Boolean: announce one row more than it gives (default false)
 *
 * Built in variants by compile definitions:
 *   TMG_FAIL_INDEX  the CREATE INDEX statement names a column that does not
 *                   exist, so MIGRATE fails halfway
 *
 * Every instance keeps its own state, as the interface requires; a count of
 * instances open lets the tests see that the engine closed each one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orxmodule_api.h"

#define EXPORT __attribute__((visibility("default")))

#define TYPE_BOOLEAN 4
#define TYPE_INTEGER 6
#define MODE_IN 1

struct Instance {
    char error[256];
    int32_t rows;
    int32_t isShort;
    /* The next row of each table (1-based), by table position. */
    int32_t next[2];
    char params[128];
    int32_t paramsSize;
};

static int32_t openInstances = 0;

/* The number of instances open now (for the tests, through dlsym). */
EXPORT int32_t TestMigratorOpenInstances(void) { return openInstances; }

static struct Instance* Of(ORXInstance instance) { return (struct Instance*)instance; }

static ORXBool Fail(struct Instance* in, const char* text) {
    strncpy(in->error, text, sizeof in->error - 1);
    in->error[sizeof in->error - 1] = 0;
    return 0;
}

static ORXBool Bytes(const char* bytes, int32_t size, void* buffer, int32_t* bufferSize) {
    if (buffer == NULL) {
        *bufferSize = size;
        return 1;
    }
    if (*bufferSize < size) size = *bufferSize;
    if (size > 0) memcpy(buffer, bytes, (size_t)size);
    return 1;
}

static ORXBool Text(const char* text, char* buffer, int32_t* size) {
    return Bytes(text, (int32_t)strlen(text), buffer, size);
}

/* ---- the parameter stream: Int32 count, then per parameter Int32 mode,
 * Int32 name length and name, Int32 type, subtype, length, scale and
 * collation, a NULL flag byte and (not NULL) the value. */

static void PutInt32(char* out, int32_t* at, int32_t value) {
    uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; ++i) out[(*at)++] = (char)((v >> (8 * i)) & 0xFF);
}

static void PutParam(char* out, int32_t* at, const char* name, int32_t type, int32_t value) {
    int32_t length = (int32_t)strlen(name);
    PutInt32(out, at, MODE_IN);
    PutInt32(out, at, length);
    memcpy(out + *at, name, (size_t)length);
    *at += length;
    PutInt32(out, at, type);
    for (int i = 0; i < 4; ++i) PutInt32(out, at, 0); /* subtype, length, scale, collation */
    out[(*at)++] = 0;                                 /* not NULL */
    if (type == TYPE_BOOLEAN)
        out[(*at)++] = (char)(value != 0);
    else
        PutInt32(out, at, value);
}

static void BuildParams(struct Instance* in) {
    int32_t at = 0;
    PutInt32(in->params, &at, 2);
    PutParam(in->params, &at, "Rows", TYPE_INTEGER, in->rows);
    PutParam(in->params, &at, "Short", TYPE_BOOLEAN, in->isShort);
    in->paramsSize = at;
}

/* A reader that refuses to run past the end. */
struct Reader {
    const unsigned char* bytes;
    int32_t size;
    int32_t at;
    int ok;
};

static int32_t GetInt32(struct Reader* r) {
    if (!r->ok || r->size - r->at < 4) {
        r->ok = 0;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (uint32_t)r->bytes[r->at + i] << (8 * i);
    r->at += 4;
    return (int32_t)v;
}

static int32_t GetByte(struct Reader* r) {
    if (!r->ok || r->size - r->at < 1) {
        r->ok = 0;
        return 0;
    }
    return r->bytes[r->at++];
}

static int SameName(const unsigned char* name, int32_t length, const char* wanted) {
    if ((size_t)length != strlen(wanted)) return 0;
    for (int32_t i = 0; i < length; ++i) {
        unsigned char a = name[i], b = (unsigned char)wanted[i];
        if (a >= 'a' && a <= 'z') a = (unsigned char)(a - 32);
        if (b >= 'a' && b <= 'z') b = (unsigned char)(b - 32);
        if (a != b) return 0;
    }
    return 1;
}

/* Reads Rows and Short back from the engine's stream; only those two types
 * are expected. */
static int ReadParams(struct Instance* in, const void* buffer, int32_t size) {
    struct Reader r = {(const unsigned char*)buffer, size, 0, 1};
    int32_t count = GetInt32(&r);
    if (count < 0 || count > 16) return 0;
    for (int32_t p = 0; p < count && r.ok; ++p) {
        GetInt32(&r); /* mode */
        int32_t length = GetInt32(&r);
        if (!r.ok || length < 0 || length > r.size - r.at) return 0;
        const unsigned char* name = r.bytes + r.at;
        r.at += length;
        int32_t type = GetInt32(&r);
        for (int i = 0; i < 4; ++i) GetInt32(&r);
        int32_t isNull = GetByte(&r);
        int32_t value = 0;
        if (!isNull) {
            if (type == TYPE_BOOLEAN)
                value = GetByte(&r);
            else if (type == TYPE_INTEGER)
                value = GetInt32(&r);
            else
                return 0;
        }
        if (SameName(name, length, "Rows")) in->rows = isNull ? 0 : value;
        if (SameName(name, length, "Short")) in->isShort = isNull ? 0 : value != 0;
    }
    return r.ok && r.at == r.size;
}

/* ---- the module ------------------------------------------------------------------------------ */

EXPORT ORXBool ValidateORXModule(int32_t moduleType) { return moduleType == ORX_MODULE_MIGRATOR; }

EXPORT ORXBool ValidateORXModuleCharacterSet(int32_t characterSet) {
    return characterSet == ORX_CHARSET_ANSI;
}

EXPORT ORXBool OpenORXModule(ORXInstance* instance) {
    struct Instance* in = (struct Instance*)calloc(1, sizeof(struct Instance));
    if (in == NULL) return 0;
    in->rows = 3;
    BuildParams(in);
    *instance = (ORXInstance)in;
    ++openInstances;
    return 1;
}

EXPORT ORXBool GetORXModuleErrorMsg(ORXInstance instance, char* buffer, int32_t* size) {
    return Text(Of(instance)->error, buffer, size);
}

EXPORT ORXBool CloseORXModule(ORXInstance instance) {
    free(Of(instance));
    --openInstances;
    return 1;
}

EXPORT ORXBool GetORXParams(ORXInstance instance, void* buffer, int32_t* size) {
    struct Instance* in = Of(instance);
    return Bytes(in->params, in->paramsSize, buffer, size);
}

EXPORT ORXBool SetORXParams(ORXInstance instance, const void* buffer, int32_t size) {
    struct Instance* in = Of(instance);
    if (size < 0 || (buffer == NULL) != (size == 0)) return Fail(in, "buffer and size disagree");
    if (size > 0 && !ReadParams(in, buffer, size)) return Fail(in, "unreadable parameters");
    if (in->rows < 0) return Fail(in, "Rows cannot be negative");
    BuildParams(in);
    return 1;
}

static const char* const kTables[2] = {"Customers", "Orders"};

static int TableIndex(const char* table) {
    for (int i = 0; i < 2; ++i)
        if (strcmp(table, kTables[i]) == 0) return i;
    return -1;
}

EXPORT ORXBool GetORXTableNames(ORXInstance instance, char* buffer, int32_t* size) {
    (void)instance;
    return Text("Customers,Orders", buffer, size);
}

EXPORT ORXBool GetORXCreateTableStatement(ORXInstance instance, const char* table, char* buffer,
                                          int32_t* size) {
    switch (TableIndex(table)) {
        case 0: return Text("CREATE TABLE Customers (ID INTEGER PRIMARY KEY, Name VARCHAR(20))", buffer, size);
        case 1:
            return Text("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, CustomerID INTEGER, Amount INTEGER)",
                        buffer, size);
        default: return Fail(Of(instance), "no such table");
    }
}

EXPORT ORXBool GetORXIndexNames(ORXInstance instance, const char* table, char* buffer, int32_t* size) {
    (void)instance;
    return Text(TableIndex(table) == 1 ? "ByCustomer" : "", buffer, size);
}

EXPORT ORXBool GetORXCreateIndexStatement(ORXInstance instance, const char* table, const char* index,
                                          char* buffer, int32_t* size) {
    if (TableIndex(table) != 1 || strcmp(index, "ByCustomer") != 0) return Fail(Of(instance), "no such index");
#ifdef TMG_FAIL_INDEX
    return Text("CREATE INDEX ByCustomer ON Orders (Nowhere)", buffer, size);
#else
    return Text("CREATE INDEX ByCustomer ON Orders (CustomerID)", buffer, size);
#endif
}

EXPORT ORXBool GetORXTriggerNames(ORXInstance instance, const char* table, char* buffer, int32_t* size) {
    (void)instance;
    return Text(TableIndex(table) == 0 ? "Stamp" : "", buffer, size);
}

EXPORT ORXBool GetORXCreateTriggerStatement(ORXInstance instance, const char* table, const char* trigger,
                                            char* buffer, int32_t* size) {
    if (TableIndex(table) != 0 || strcmp(trigger, "Stamp") != 0) return Fail(Of(instance), "no such trigger");
    return Text("CREATE TRIGGER Stamp BEFORE INSERT ON Customers BEGIN "
                "IF NewRow.Name IS NULL THEN SET NewRow.Name = 'none'; END IF; END",
                buffer, size);
}

EXPORT ORXBool GetORXViewNames(ORXInstance instance, char* buffer, int32_t* size) {
    (void)instance;
    return Text("BigOrders", buffer, size);
}

EXPORT ORXBool GetORXCreateViewStatement(ORXInstance instance, const char* view, char* buffer, int32_t* size) {
    if (strcmp(view, "BigOrders") != 0) return Fail(Of(instance), "no such view");
    return Text("CREATE VIEW BigOrders AS SELECT ID, Amount FROM Orders WHERE Amount > 20", buffer, size);
}

EXPORT ORXBool GetORXFunctionNames(ORXInstance instance, char* buffer, int32_t* size) {
    (void)instance;
    return Text("Doubled", buffer, size);
}

EXPORT ORXBool GetORXCreateFunctionStatement(ORXInstance instance, const char* function, char* buffer,
                                             int32_t* size) {
    if (strcmp(function, "Doubled") != 0) return Fail(Of(instance), "no such function");
    return Text("CREATE FUNCTION Doubled (x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END", buffer, size);
}

EXPORT ORXBool GetORXProcedureNames(ORXInstance instance, char* buffer, int32_t* size) {
    (void)instance;
    return Text("Touch", buffer, size);
}

EXPORT ORXBool GetORXCreateProcedureStatement(ORXInstance instance, const char* procedure, char* buffer,
                                              int32_t* size) {
    if (strcmp(procedure, "Touch") != 0) return Fail(Of(instance), "no such procedure");
    return Text("CREATE PROCEDURE Touch (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a; END", buffer, size);
}

EXPORT ORXBool GetORXRowsToInsert(ORXInstance instance, const char* table, int32_t* rowCount) {
    struct Instance* in = Of(instance);
    if (TableIndex(table) < 0) return Fail(in, "no such table");
    *rowCount = in->rows + (in->isShort ? 1 : 0);
    return 1;
}

/* Row n of Customers is (n, 'Customer n'); of Orders (n, n, n * 10). The
 * statement is made afresh for each call, the row counted once the engine
 * has taken its text. */
EXPORT ORXBool GetORXInsertStatement(ORXInstance instance, const char* table, char* buffer, int32_t* size) {
    struct Instance* in = Of(instance);
    int t = TableIndex(table);
    if (t < 0) return Fail(in, "no such table");
    int32_t row = in->next[t] + 1;
    char text[160];
    text[0] = 0;
    if (row <= in->rows) {
        if (t == 0)
            snprintf(text, sizeof text, "INSERT INTO Customers VALUES (%d, 'Customer %d')", (int)row, (int)row);
        else
            snprintf(text, sizeof text, "INSERT INTO Orders VALUES (%d, %d, %d)", (int)row, (int)row, (int)row * 10);
    }
    if (buffer != NULL && text[0] != 0) in->next[t] = row;
    return Text(text, buffer, size);
}
