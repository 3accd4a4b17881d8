/* A module library for the engine's tests, built in several variants from
 * this one source by compile definitions:
 *   TM_ACCEPTS      bit set of accepted types: 1 routines, 2 text filter,
 *                   4 word generator, 8 migrator (default all four)
 *   TM_NO_VALIDATE  leaves out ValidateORXModule
 *   TM_UNICODE_ONLY accepts only the Unicode character set
 *   TM_NO_ERRMSG    leaves out GetORXModuleErrorMsg
 *   TM_FAIL_OPEN    OpenORXModule fails
 *   TM_BAD_PARAMS   GetORXParams gives bytes that are no parameter stream
 * Every instance keeps its own state, as the interface requires. Behaviour is
 * chosen by the texts the engine passes (a filter type, routine or table
 * name), so one library serves many cases. */
#include <stdlib.h>
#include <string.h>

#include "orxmodule_api.h"

#ifndef TM_ACCEPTS
#define TM_ACCEPTS 15
#endif

#define EXPORT __attribute__((visibility("default")))

struct Instance {
    char error[256];
    char* output; /* a text or the bytes of a parameter stream */
    int32_t outputSize;
    char* params; /* what SetORXParams received */
    int32_t paramsSize;
    int32_t inserted;
};

static struct Instance* Of(ORXInstance instance) { return (struct Instance*)instance; }

static void SetOutput(struct Instance* in, const char* bytes, int32_t size) {
    free(in->output);
    in->output = NULL;
    in->outputSize = size;
    if (size > 0) {
        in->output = (char*)malloc((size_t)size);
        memcpy(in->output, bytes, (size_t)size);
    }
}

static ORXBool Fail(struct Instance* in, const char* text) {
    strncpy(in->error, text, sizeof in->error - 1);
    in->error[sizeof in->error - 1] = 0;
    return 0;
}

/* The two-step protocol over a block of bytes; a forced size when a test
 * wants the engine to see a size it must refuse. */
static ORXBool TwoStep(const char* bytes, int32_t size, void* buffer, int32_t* bufferSize) {
    if (buffer == NULL) {
        *bufferSize = size;
        return 1;
    }
    if (*bufferSize < size) size = *bufferSize;
    if (size > 0) memcpy(buffer, bytes, (size_t)size);
    return 1;
}

static ORXBool TextResult(const char* text, char* buffer, int32_t* size) {
    return TwoStep(text, (int32_t)strlen(text), buffer, size);
}

#ifndef TM_NO_VALIDATE
EXPORT ORXBool ValidateORXModule(int32_t moduleType) {
    switch (moduleType) {
        case ORX_MODULE_EXTERNAL_ROUTINES: return (TM_ACCEPTS & 1) != 0;
        case ORX_MODULE_TEXT_FILTER: return (TM_ACCEPTS & 2) != 0;
        case ORX_MODULE_WORD_GENERATOR: return (TM_ACCEPTS & 4) != 0;
        case ORX_MODULE_MIGRATOR: return (TM_ACCEPTS & 8) != 0;
        default: return 0;
    }
}
#endif

EXPORT ORXBool ValidateORXModuleCharacterSet(int32_t characterSet) {
#ifdef TM_UNICODE_ONLY
    return characterSet == ORX_CHARSET_UNICODE;
#else
    return characterSet == ORX_CHARSET_ANSI;
#endif
}

EXPORT ORXBool OpenORXModule(ORXInstance* instance) {
#ifdef TM_FAIL_OPEN
    *instance = 0;
    return 0;
#else
    *instance = (ORXInstance)calloc(1, sizeof(struct Instance));
    return *instance != 0;
#endif
}

#ifndef TM_NO_ERRMSG
EXPORT ORXBool GetORXModuleErrorMsg(ORXInstance instance, char* buffer, int32_t* size) {
    return TextResult(Of(instance)->error, buffer, size);
}
#endif

EXPORT ORXBool CloseORXModule(ORXInstance instance) {
    struct Instance* in = Of(instance);
    free(in->output);
    free(in->params);
    free(in);
    return 1;
}

/* Routines: "answer" gives 42 to its one Integer output parameter, "silent"
 * gives no output, "fail" fails, "huge" and "negative" report sizes the
 * engine refuses. */
EXPORT ORXBool CallORXRoutine(ORXInstance instance, const char* routineName, const void* params,
                              int32_t paramsSize) {
    struct Instance* in = Of(instance);
    (void)params;
    (void)paramsSize;
    if (strcmp(routineName, "fail") == 0) return Fail(in, "the routine failed");
    if (strcmp(routineName, "answer") == 0) {
        static const char body[5] = {0, 42, 0, 0, 0}; /* not null, Int32 42 */
        SetOutput(in, body, 5);
    } else if (strcmp(routineName, "huge") == 0) {
        SetOutput(in, NULL, 0);
        in->outputSize = ORX_MODULE_MAX_RESULT_SIZE + 1;
    } else if (strcmp(routineName, "negative") == 0) {
        SetOutput(in, NULL, 0);
        in->outputSize = -5;
    } else {
        SetOutput(in, NULL, 0);
    }
    return 1;
}

EXPORT ORXBool GetORXOutputParams(ORXInstance instance, void* buffer, int32_t* size) {
    struct Instance* in = Of(instance);
    if (in->output == NULL && buffer == NULL) {
        *size = in->outputSize;
        return 1;
    }
    return TwoStep(in->output, in->outputSize, buffer, size);
}

/* Text filters: the result is the filter type in brackets followed by the
 * text in capitals; the type "fail" fails. */
EXPORT ORXBool CallORXTextFilter(ORXInstance instance, const char* filterType, const char* text,
                                 int32_t textLength) {
    struct Instance* in = Of(instance);
    if (strcmp(filterType, "fail") == 0) return Fail(in, "cannot filter this text");
    size_t typeLength = strlen(filterType);
    char* out = (char*)malloc(typeLength + 2 + (size_t)textLength + 1);
    out[0] = '[';
    memcpy(out + 1, filterType, typeLength);
    out[typeLength + 1] = ']';
    for (int32_t i = 0; i < textLength; ++i) {
        char c = text[i];
        out[typeLength + 2 + (size_t)i] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
    }
    SetOutput(in, out, (int32_t)(typeLength + 2) + textLength);
    free(out);
    return 1;
}

EXPORT ORXBool GetORXOutputText(ORXInstance instance, char* buffer, int32_t* size) {
    struct Instance* in = Of(instance);
    return TwoStep(in->output, in->outputSize, buffer, size);
}

/* Word generators: words are runs of characters other than blanks; the word
 * "fail" fails, and a word longer than the buffer reports its full length
 * (the engine keeps what fits). */
EXPORT ORXBool CallORXWordGenerator(ORXInstance instance, int32_t collation, const char* text,
                                    int32_t textLength, char* word, int32_t wordSize,
                                    int32_t* wordLength, int32_t* position, ORXBool allowWildcards) {
    struct Instance* in = Of(instance);
    (void)collation;
    (void)allowWildcards;
    int32_t i = *position - 1;
    if (i < 0) i = 0;
    while (i < textLength && text[i] == ' ') ++i;
    int32_t start = i;
    while (i < textLength && text[i] != ' ') ++i;
    int32_t length = i - start;
    if (length == 4 && memcmp(text + start, "fail", 4) == 0) return Fail(in, "bad word");
    memcpy(word, text + start, (size_t)(length < wordSize ? length : wordSize));
    *wordLength = length;
    *position = i + 1;
    return 1;
}

/* Migrators. */
EXPORT ORXBool GetORXParams(ORXInstance instance, void* buffer, int32_t* size) {
    struct Instance* in = Of(instance);
#ifdef TM_BAD_PARAMS
    static const char bad[4] = {(char)0xFF, (char)0xFF, (char)0xFF, 0x7F};
    (void)in;
    return TwoStep(bad, 4, buffer, size);
#else
    return TwoStep(in->params, in->paramsSize, buffer, size);
#endif
}

EXPORT ORXBool SetORXParams(ORXInstance instance, const void* buffer, int32_t size) {
    struct Instance* in = Of(instance);
    if ((buffer == NULL) != (size == 0)) return Fail(in, "buffer and size disagree");
    free(in->params);
    in->params = NULL;
    in->paramsSize = size;
    if (size > 0) {
        in->params = (char*)malloc((size_t)size);
        memcpy(in->params, buffer, (size_t)size);
    }
    return 1;
}

EXPORT ORXBool GetORXTableNames(ORXInstance instance, char* buffer, int32_t* size) {
    (void)instance;
    return TextResult("a,\"b,c\",\"d\"\"e\"", buffer, size);
}

static ORXBool Statement(const char* what, const char* name, char* buffer, int32_t* size) {
    char text[512];
    strcpy(text, what);
    strncat(text, name, 400);
    return TextResult(text, buffer, size);
}

EXPORT ORXBool GetORXCreateTableStatement(ORXInstance instance, const char* table, char* buffer,
                                          int32_t* size) {
    (void)instance;
    return Statement("CREATE TABLE ", table, buffer, size);
}

EXPORT ORXBool GetORXIndexNames(ORXInstance instance, const char* table, char* buffer,
                                int32_t* size) {
    (void)instance;
    (void)table;
    return TextResult("ix1,ix2", buffer, size);
}

EXPORT ORXBool GetORXCreateIndexStatement(ORXInstance instance, const char* table,
                                          const char* index, char* buffer, int32_t* size) {
    char text[512];
    (void)instance;
    strcpy(text, "CREATE INDEX ");
    strncat(text, index, 200);
    strcat(text, " ON ");
    strncat(text, table, 200);
    return TextResult(text, buffer, size);
}

EXPORT ORXBool GetORXTriggerNames(ORXInstance instance, const char* table, char* buffer,
                                  int32_t* size) {
    (void)instance;
    (void)table;
    return TextResult("", buffer, size);
}

EXPORT ORXBool GetORXCreateTriggerStatement(ORXInstance instance, const char* table,
                                            const char* trigger, char* buffer, int32_t* size) {
    (void)instance;
    (void)table;
    return Statement("CREATE TRIGGER ", trigger, buffer, size);
}

EXPORT ORXBool GetORXViewNames(ORXInstance instance, char* buffer, int32_t* size) {
    (void)instance;
    return TextResult("v1", buffer, size);
}

EXPORT ORXBool GetORXCreateViewStatement(ORXInstance instance, const char* view, char* buffer,
                                         int32_t* size) {
    (void)instance;
    return Statement("CREATE VIEW ", view, buffer, size);
}

EXPORT ORXBool GetORXFunctionNames(ORXInstance instance, char* buffer, int32_t* size) {
    (void)instance;
    return TextResult("f1", buffer, size);
}

EXPORT ORXBool GetORXCreateFunctionStatement(ORXInstance instance, const char* function,
                                             char* buffer, int32_t* size) {
    (void)instance;
    return Statement("CREATE FUNCTION ", function, buffer, size);
}

EXPORT ORXBool GetORXProcedureNames(ORXInstance instance, char* buffer, int32_t* size) {
    (void)instance;
    return TextResult("p1", buffer, size);
}

EXPORT ORXBool GetORXCreateProcedureStatement(ORXInstance instance, const char* procedure,
                                              char* buffer, int32_t* size) {
    (void)instance;
    return Statement("CREATE PROCEDURE ", procedure, buffer, size);
}

/* Three rows are announced, two are given. */
EXPORT ORXBool GetORXRowsToInsert(ORXInstance instance, const char* table, int32_t* rowCount) {
    (void)instance;
    (void)table;
    *rowCount = 3;
    return 1;
}

EXPORT ORXBool GetORXInsertStatement(ORXInstance instance, const char* table, char* buffer,
                                     int32_t* size) {
    struct Instance* in = Of(instance);
    if (in->inserted >= 2) return TextResult("", buffer, size);
    if (buffer != NULL) ++in->inserted;
    return Statement("INSERT INTO ", table, buffer, size);
}
