/* The interface of an external module: a shared library that extends the
 * engine with external routines, a text filter, a word generator or a
 * migrator. A module exports the functions below under exactly these names,
 * declared extern "C" (or in C) with default visibility, so the names are
 * neither mangled nor decorated. The engine binds each export by name when it
 * loads the library; an export a module leaves out fails only when the engine
 * calls it.
 *
 * Conventions of every export:
 * - the result is an ORXBool: non-zero for success;
 * - texts are NUL-terminated 8-bit strings in Windows-1252;
 * - sizes and positions are int32_t; a size passed by pointer is in and out;
 * - ORXInstance is the instance value that OpenORXModule returned; it is an
 *   opaque pointer-sized value the engine never stores beyond the open
 *   instance's life;
 * - instances of one library may be used from several threads at once (one
 *   thread per instance), so a module keeps its state per instance.
 *
 * Two-step results (marked below): the engine first calls with a null buffer
 * and *size preset; the module stores the size the result needs, not counting
 * a terminating NUL, and returns true. The engine then calls again with a
 * buffer of that many bytes plus one and *size holding the bytes the buffer
 * offers (the NUL excluded); the module copies at most that many bytes and
 * returns true. The engine adds the NUL itself. Sizes below 0 or above
 * ORX_MODULE_MAX_RESULT_SIZE are refused as errors.
 *
 * After a false result the engine asks GetORXModuleErrorMsg (two-step) for
 * the text of the instance's last error.
 */
#ifndef HALVO_ORXMODULE_API_H
#define HALVO_ORXMODULE_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t ORXBool;
typedef intptr_t ORXInstance;

/* Module types passed to ValidateORXModule. */
#define ORX_MODULE_EXTERNAL_ROUTINES 100
#define ORX_MODULE_TEXT_FILTER 200
#define ORX_MODULE_WORD_GENERATOR 300
#define ORX_MODULE_MIGRATOR 400

/* Character sets passed to ValidateORXModuleCharacterSet; the engine works
 * in the single-byte set and loads only modules that accept it. */
#define ORX_CHARSET_ANSI 0
#define ORX_CHARSET_UNICODE 1

/* The word buffer CallORXWordGenerator fills holds this many bytes. */
#define ORX_MODULE_WORD_BUFFER_SIZE 1024

/* The largest two-step result the engine accepts (64 MB). */
#define ORX_MODULE_MAX_RESULT_SIZE (64 * 1024 * 1024)

/* Bound when the library is loaded. */
typedef ORXBool (*ORXValidateModuleFunc)(int32_t moduleType);
typedef ORXBool (*ORXValidateCharacterSetFunc)(int32_t characterSet);
typedef ORXBool (*ORXOpenModuleFunc)(ORXInstance* instance);
/* Two-step. */
typedef ORXBool (*ORXGetErrorMsgFunc)(ORXInstance instance, char* buffer, int32_t* size);
typedef ORXBool (*ORXCloseModuleFunc)(ORXInstance instance);

/* External routines (type 100). The parameter buffer holds the parameter
 * values in their full stream form; it is null when there are none. */
typedef ORXBool (*ORXCallRoutineFunc)(ORXInstance instance, const char* routineName,
                                      const void* params, int32_t paramsSize);
/* Two-step; the output values in their output stream form. */
typedef ORXBool (*ORXGetOutputParamsFunc)(ORXInstance instance, void* buffer, int32_t* size);

/* Text filters (type 200). */
typedef ORXBool (*ORXCallTextFilterFunc)(ORXInstance instance, const char* filterType,
                                         const char* text, int32_t textLength);
/* Two-step; the filtered text. */
typedef ORXBool (*ORXGetOutputTextFunc)(ORXInstance instance, char* buffer, int32_t* size);

/* Word generators (type 300): the next word of the text from *position
 * (1-based, advanced by the module) into word (wordSize bytes), its length in
 * *wordLength; an empty word ends the text. */
typedef ORXBool (*ORXCallWordGeneratorFunc)(ORXInstance instance, int32_t collation,
                                            const char* text, int32_t textLength, char* word,
                                            int32_t wordSize, int32_t* wordLength,
                                            int32_t* position, ORXBool allowWildcards);

/* Migrators (type 400). Name lists are one text of comma-separated names; a
 * name in double quotes may hold commas, and "" stands for one quote. */
typedef ORXBool (*ORXGetBufferFunc)(ORXInstance instance, void* buffer, int32_t* size);
typedef ORXBool (*ORXSetParamsFunc)(ORXInstance instance, const void* buffer, int32_t size);
typedef ORXBool (*ORXGetForNameFunc)(ORXInstance instance, const char* name, char* buffer,
                                     int32_t* size);
typedef ORXBool (*ORXGetForTwoNamesFunc)(ORXInstance instance, const char* name,
                                         const char* subName, char* buffer, int32_t* size);
typedef ORXBool (*ORXGetRowsToInsertFunc)(ORXInstance instance, const char* tableName,
                                          int32_t* rowCount);

/* The exports, in the order the engine binds them:
 *   ValidateORXModule               ORXValidateModuleFunc
 *   ValidateORXModuleCharacterSet   ORXValidateCharacterSetFunc
 *   OpenORXModule                   ORXOpenModuleFunc
 *   CallORXRoutine                  ORXCallRoutineFunc
 *   GetORXOutputParams              ORXGetOutputParamsFunc          two-step
 *   CallORXTextFilter               ORXCallTextFilterFunc
 *   GetORXOutputText                ORXGetOutputTextFunc            two-step
 *   CallORXWordGenerator            ORXCallWordGeneratorFunc
 *   GetORXParams                    ORXGetBufferFunc                two-step
 *   SetORXParams                    ORXSetParamsFunc
 *   GetORXTableNames                ORXGetBufferFunc                two-step
 *   GetORXCreateTableStatement      ORXGetForNameFunc (table)       two-step
 *   GetORXIndexNames                ORXGetForNameFunc (table)       two-step
 *   GetORXCreateIndexStatement      ORXGetForTwoNamesFunc (table, index)   two-step
 *   GetORXTriggerNames              ORXGetForNameFunc (table)       two-step
 *   GetORXCreateTriggerStatement    ORXGetForTwoNamesFunc (table, trigger) two-step
 *   GetORXViewNames                 ORXGetBufferFunc                two-step
 *   GetORXCreateViewStatement       ORXGetForNameFunc (view)        two-step
 *   GetORXFunctionNames             ORXGetBufferFunc                two-step
 *   GetORXCreateFunctionStatement   ORXGetForNameFunc (function)    two-step
 *   GetORXProcedureNames            ORXGetBufferFunc                two-step
 *   GetORXCreateProcedureStatement  ORXGetForNameFunc (procedure)   two-step
 *   GetORXRowsToInsert              ORXGetRowsToInsertFunc (table)
 *   GetORXInsertStatement           ORXGetForNameFunc (table)       two-step; empty when done
 *   GetORXModuleErrorMsg            ORXGetErrorMsgFunc              two-step
 *   CloseORXModule                  ORXCloseModuleFunc
 * Name-list and statement results are texts; GetORXParams and
 * GetORXOutputParams give bytes of a parameter stream. */

#ifdef __cplusplus
}
#endif

#endif /* HALVO_ORXMODULE_API_H */
