// Code numbers of the syntax tree and the SQL word tables.
//
// Every node of a syntax tree carries a kind (tk*) and a code from one shared
// numbering: operators 1-16, functions 17-107, predicates 108-117, clause
// markers 118-177, procedural statements 178-210 and statements 211-250.
// The values are fixed: parser, validater, builder and evaluator compare
// them, and the function, procedural and statement ids index handler tables.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace halvo {

// ---------------------------------------------------------------------------
// Node kinds (10 is not used).
inline constexpr std::uint8_t tkUnboundName = 0;
inline constexpr std::uint8_t tkArrayVariable = 1;
inline constexpr std::uint8_t tkArrayReference = 2;
inline constexpr std::uint8_t tkArrayElement = 3;
inline constexpr std::uint8_t tkAuthorizationName = 4;
inline constexpr std::uint8_t tkBackupName = 5;
inline constexpr std::uint8_t tkBinaryOperator = 6;
inline constexpr std::uint8_t tkBlock = 7;
inline constexpr std::uint8_t tkStatementList = 8;
inline constexpr std::uint8_t tkClause = 9;
inline constexpr std::uint8_t tkCollationName = 11;
inline constexpr std::uint8_t tkColumnName = 12;
inline constexpr std::uint8_t tkColumnReference = 13;
inline constexpr std::uint8_t tkConstant = 14;
inline constexpr std::uint8_t tkConstraint = 15;
inline constexpr std::uint8_t tkProceduralStatement = 16;
inline constexpr std::uint8_t tkCursorDeclaration = 17;
inline constexpr std::uint8_t tkCursorName = 18;
inline constexpr std::uint8_t tkDatabaseName = 19;
inline constexpr std::uint8_t tkDataType = 20;
inline constexpr std::uint8_t tkDynamicParameter = 21;
inline constexpr std::uint8_t tkDynamicParameterReference = 22;
inline constexpr std::uint8_t tkStatement = 23;
inline constexpr std::uint8_t tkPredicate = 24;
inline constexpr std::uint8_t tkFileName = 25;
inline constexpr std::uint8_t tkFunctionCall = 26;
inline constexpr std::uint8_t tkFunction = 27;
inline constexpr std::uint8_t tkIndexName = 28;
inline constexpr std::uint8_t tkJob = 29;
inline constexpr std::uint8_t tkJoin = 30;
inline constexpr std::uint8_t tkOuterColumnReference = 31;
inline constexpr std::uint8_t tkMigratorName = 32;
inline constexpr std::uint8_t tkModuleName = 33;
inline constexpr std::uint8_t tkParameter = 34;
inline constexpr std::uint8_t tkParameterReference = 35;
inline constexpr std::uint8_t tkPrivilege = 36;
inline constexpr std::uint8_t tkProcedure = 37;
inline constexpr std::uint8_t tkProcedureCall = 38;
inline constexpr std::uint8_t tkQuery = 39;
inline constexpr std::uint8_t tkRoleName = 40;
inline constexpr std::uint8_t tkRowColumnReference = 41;
inline constexpr std::uint8_t tkRowValue = 42;
inline constexpr std::uint8_t tkTriggerRow = 43;
inline constexpr std::uint8_t tkScript = 44;
inline constexpr std::uint8_t tkSelectItem = 45;
inline constexpr std::uint8_t tkSelectItemReference = 46;
inline constexpr std::uint8_t tkStatementName = 47;
inline constexpr std::uint8_t tkStatementReference = 48;
inline constexpr std::uint8_t tkStoreName = 49;
inline constexpr std::uint8_t tkTableName = 50;
inline constexpr std::uint8_t tkTableReference = 51;
inline constexpr std::uint8_t tkTextFilterName = 52;
inline constexpr std::uint8_t tkTrigger = 53;
inline constexpr std::uint8_t tkUnaryOperator = 54;
inline constexpr std::uint8_t tkUpdatesName = 55;
inline constexpr std::uint8_t tkUserName = 56;
inline constexpr std::uint8_t tkVariable = 57;
inline constexpr std::uint8_t tkVariableReference = 58;
inline constexpr std::uint8_t tkViewName = 59;
inline constexpr std::uint8_t tkWordGeneratorName = 60;
inline constexpr std::uint8_t tkLastKind = tkWordGeneratorName;

// ---------------------------------------------------------------------------
// Codes. 0 is "no code".
inline constexpr std::uint8_t codeNone = 0;

// Operators (tkBinaryOperator, tkUnaryOperator).
inline constexpr std::uint8_t opAdd = 1;  // also the "||" concatenation
inline constexpr std::uint8_t opAnd = 2;
inline constexpr std::uint8_t opDivide = 3;
inline constexpr std::uint8_t opEqual = 4;
inline constexpr std::uint8_t opGreaterOrEqual = 5;
inline constexpr std::uint8_t opGreater = 6;
inline constexpr std::uint8_t opLessOrEqual = 7;
inline constexpr std::uint8_t opLess = 8;
inline constexpr std::uint8_t opMod = 9;
inline constexpr std::uint8_t opMultiply = 10;
inline constexpr std::uint8_t opNotEqual = 11;
inline constexpr std::uint8_t opNegate = 12;  // unary minus
inline constexpr std::uint8_t opNot = 13;
inline constexpr std::uint8_t opOr = 14;
inline constexpr std::uint8_t opSubtract = 15;
// A parenthesised subtraction followed by an interval qualifier.
inline constexpr std::uint8_t opIntervalDifference = 16;

// Function ids (tkFunctionCall). Synonyms share an id.
inline constexpr std::uint8_t fnFirst = 17;
inline constexpr std::uint8_t fnAborted = 17;
inline constexpr std::uint8_t fnAbs = 18;
inline constexpr std::uint8_t fnAcos = 19;
inline constexpr std::uint8_t fnAsin = 20;
inline constexpr std::uint8_t fnAtan = 21;
inline constexpr std::uint8_t fnAtan2 = 22;
inline constexpr std::uint8_t fnAvg = 23;
inline constexpr std::uint8_t fnBof = 24;
inline constexpr std::uint8_t fnCardinality = 25;
inline constexpr std::uint8_t fnCaseConditions = 26;  // condition list inside CASE
inline constexpr std::uint8_t fnCaseResults = 27;     // result list inside CASE
inline constexpr std::uint8_t fnCast = 28;
inline constexpr std::uint8_t fnCeiling = 29;  // CEIL, CEILING
inline constexpr std::uint8_t fnCoalesce = 30;
inline constexpr std::uint8_t fnColumnCount = 31;
inline constexpr std::uint8_t fnColumnName = 32;
inline constexpr std::uint8_t fnConcat = 33;
inline constexpr std::uint8_t fnCos = 34;
inline constexpr std::uint8_t fnCot = 35;
inline constexpr std::uint8_t fnCount = 36;
inline constexpr std::uint8_t fnCurrentComputer = 37;
inline constexpr std::uint8_t fnCurrentDatabase = 38;
inline constexpr std::uint8_t fnCurrentDate = 39;
inline constexpr std::uint8_t fnCurrentGuid = 40;
inline constexpr std::uint8_t fnCurrentTime = 41;
inline constexpr std::uint8_t fnCurrentTimestamp = 42;
inline constexpr std::uint8_t fnCurrentUser = 43;
inline constexpr std::uint8_t fnCurrentVersion = 44;
inline constexpr std::uint8_t fnDegrees = 45;
inline constexpr std::uint8_t fnEof = 46;
inline constexpr std::uint8_t fnErrorCode = 47;
inline constexpr std::uint8_t fnErrorMsg = 48;
inline constexpr std::uint8_t fnExists = 49;
inline constexpr std::uint8_t fnExp = 50;
inline constexpr std::uint8_t fnExtract = 51;
inline constexpr std::uint8_t fnExtractDay = 52;  // EXTRACT parts 52-61
inline constexpr std::uint8_t fnExtractDayOfWeek = 53;
inline constexpr std::uint8_t fnExtractDayOfYear = 54;
inline constexpr std::uint8_t fnExtractHour = 55;
inline constexpr std::uint8_t fnExtractMinute = 56;
inline constexpr std::uint8_t fnExtractMonth = 57;
inline constexpr std::uint8_t fnExtractMSecond = 58;
inline constexpr std::uint8_t fnExtractSecond = 59;
inline constexpr std::uint8_t fnExtractWeek = 60;
inline constexpr std::uint8_t fnExtractYear = 61;
inline constexpr std::uint8_t fnFloor = 62;
inline constexpr std::uint8_t fnCase = 63;
inline constexpr std::uint8_t fnIfNull = 64;
inline constexpr std::uint8_t fnIf = 65;
inline constexpr std::uint8_t fnInTransaction = 66;
inline constexpr std::uint8_t fnLeft = 67;
inline constexpr std::uint8_t fnLength = 68;  // LENGTH, CHAR_LENGTH, CHARACTER_LENGTH
inline constexpr std::uint8_t fnList = 69;
inline constexpr std::uint8_t fnLoadingUpdates = 70;
inline constexpr std::uint8_t fnLn = 71;  // LN, LOG
inline constexpr std::uint8_t fnLog10 = 72;
inline constexpr std::uint8_t fnLower = 73;  // LOWER, LCASE
inline constexpr std::uint8_t fnMax = 74;
inline constexpr std::uint8_t fnMin = 75;
inline constexpr std::uint8_t fnNullIf = 76;
inline constexpr std::uint8_t fnOccurs = 77;
inline constexpr std::uint8_t fnOperation = 78;
inline constexpr std::uint8_t fnPi = 79;
inline constexpr std::uint8_t fnPosition = 80;  // POS, POSITION
inline constexpr std::uint8_t fnPower = 81;
inline constexpr std::uint8_t fnQuotedStr = 82;
inline constexpr std::uint8_t fnRadians = 83;
inline constexpr std::uint8_t fnRand = 84;
inline constexpr std::uint8_t fnRepeat = 85;
inline constexpr std::uint8_t fnReplace = 86;
inline constexpr std::uint8_t fnRight = 87;
inline constexpr std::uint8_t fnRound = 88;
inline constexpr std::uint8_t fnRowCount = 89;
inline constexpr std::uint8_t fnRowsAffected = 90;
inline constexpr std::uint8_t fnRunSum = 91;
inline constexpr std::uint8_t fnSensitive = 92;
inline constexpr std::uint8_t fnSign = 93;
inline constexpr std::uint8_t fnSin = 94;
inline constexpr std::uint8_t fnSqrt = 95;
inline constexpr std::uint8_t fnStdDev = 96;
inline constexpr std::uint8_t fnSubstring = 97;  // SUBSTR, SUBSTRING
inline constexpr std::uint8_t fnSum = 98;
inline constexpr std::uint8_t fnSumSquare = 99;  // internal aggregate, written SUMSQUARE
inline constexpr std::uint8_t fnTan = 100;
inline constexpr std::uint8_t fnTrim = 101;     // selects the TRIM parser only
inline constexpr std::uint8_t fnAllTrim = 102;  // also TRIM(BOTH ...)
inline constexpr std::uint8_t fnLTrim = 103;    // also TRIM(LEADING ...)
inline constexpr std::uint8_t fnRTrim = 104;    // also TRIM(TRAILING ...)
inline constexpr std::uint8_t fnTruncate = 105;  // TRUNC, TRUNCATE
inline constexpr std::uint8_t fnUserFunction = 106;  // call of a user-defined function
inline constexpr std::uint8_t fnUpper = 107;         // UPPER, UCASE
inline constexpr std::uint8_t fnLast = 107;

// Predicates (tkPredicate); they negate in pairs.
inline constexpr std::uint8_t prBetween = 108;
inline constexpr std::uint8_t prContains = 109;
inline constexpr std::uint8_t prIn = 110;
inline constexpr std::uint8_t prIsNotNull = 111;
inline constexpr std::uint8_t prIsNull = 112;
inline constexpr std::uint8_t prLike = 113;
inline constexpr std::uint8_t prNotBetween = 114;
inline constexpr std::uint8_t prDoesNotContain = 115;
inline constexpr std::uint8_t prNotIn = 116;
inline constexpr std::uint8_t prNotLike = 117;

// Query clauses and markers.
inline constexpr std::uint8_t clAll = 118;  // select list without DISTINCT
inline constexpr std::uint8_t clAsc = 119;
inline constexpr std::uint8_t clCollate = 120;
inline constexpr std::uint8_t clCorrelatedSubquery = 121;  // set by the validater
inline constexpr std::uint8_t clCommaJoin = 122;
inline constexpr std::uint8_t clDerivedTable = 123;
inline constexpr std::uint8_t clDesc = 124;
inline constexpr std::uint8_t clDistinct = 125;
inline constexpr std::uint8_t clExcept = 126;
inline constexpr std::uint8_t clExceptAll = 127;
inline constexpr std::uint8_t clInnerJoin = 128;
inline constexpr std::uint8_t clIntersect = 129;
inline constexpr std::uint8_t clIntersectAll = 130;
inline constexpr std::uint8_t clJoinOptimizeCosts = 131;
inline constexpr std::uint8_t clLeftOuterJoin = 132;
inline constexpr std::uint8_t clNoJoinOptimize = 133;
inline constexpr std::uint8_t clRange = 134;
inline constexpr std::uint8_t clRightOuterJoin = 135;
inline constexpr std::uint8_t clUnion = 136;
inline constexpr std::uint8_t clUnionAll = 137;
inline constexpr std::uint8_t clSubquery = 138;  // set by the validater

// Trigger timings and events (code of a trigger name node).
inline constexpr std::uint8_t clAfterAll = 139;
inline constexpr std::uint8_t clAfterDelete = 140;
inline constexpr std::uint8_t clAfterInsert = 141;
inline constexpr std::uint8_t clAfterLoadUpdate = 142;
inline constexpr std::uint8_t clAfterUpdate = 143;
inline constexpr std::uint8_t clBeforeAll = 144;
inline constexpr std::uint8_t clBeforeDelete = 145;
inline constexpr std::uint8_t clBeforeInsert = 146;
inline constexpr std::uint8_t clBeforeLoadUpdate = 147;
inline constexpr std::uint8_t clBeforeUpdate = 148;
inline constexpr std::uint8_t clErrorAll = 155;
inline constexpr std::uint8_t clErrorDelete = 156;
inline constexpr std::uint8_t clErrorInsert = 157;
inline constexpr std::uint8_t clErrorLoadUpdate = 158;
inline constexpr std::uint8_t clErrorUpdate = 159;

// Definition and statement clauses.
inline constexpr std::uint8_t clCascade = 149;
inline constexpr std::uint8_t clCheck = 150;
inline constexpr std::uint8_t clComputed = 151;
inline constexpr std::uint8_t clDefault = 152;
inline constexpr std::uint8_t clGeneratedByDefaultAsIdentity = 153;
inline constexpr std::uint8_t clDropDefault = 154;  // ALTER COLUMN ... DROP DEFAULT
inline constexpr std::uint8_t clForeignKey = 160;   // FOREIGN KEY or REFERENCES
inline constexpr std::uint8_t clGeneratedAlwaysAsExpression = 161;
inline constexpr std::uint8_t clGeneratedAlwaysAsIdentity = 162;
inline constexpr std::uint8_t clIfConditions = 163;  // conditions of an IF statement
inline constexpr std::uint8_t clIfBodies = 164;      // branch bodies of an IF statement
inline constexpr std::uint8_t clInParameter = 165;
inline constexpr std::uint8_t clInOutParameter = 166;
inline constexpr std::uint8_t clMoveTo = 167;      // ALTER COLUMN ... MOVE TO
inline constexpr std::uint8_t clBeginBlock = 168;  // BEGIN ... END block
inline constexpr std::uint8_t clOutParameter = 169;
inline constexpr std::uint8_t clPrimaryKey = 170;
inline constexpr std::uint8_t clRestartWith = 171;  // ALTER COLUMN ... RESTART WITH
inline constexpr std::uint8_t clRestrict = 172;
inline constexpr std::uint8_t clFunctionResult = 173;
inline constexpr std::uint8_t clDescription = 174;  // ALTER COLUMN/CONSTRAINT ... DESCRIPTION
inline constexpr std::uint8_t clSetDefault = 175;
inline constexpr std::uint8_t clSetNull = 176;
inline constexpr std::uint8_t clUnique = 177;

// Procedural statement ids (tkProceduralStatement); 188 is not assigned.
inline constexpr std::uint8_t psFirst = 178;
inline constexpr std::uint8_t psAbort = 178;
inline constexpr std::uint8_t psCall = 179;
inline constexpr std::uint8_t psCase = 180;
inline constexpr std::uint8_t psClose = 181;
inline constexpr std::uint8_t psCommit = 182;
inline constexpr std::uint8_t psDeclare = 183;
inline constexpr std::uint8_t psDelete = 184;  // DELETE FROM cursor
inline constexpr std::uint8_t psExecute = 185;
inline constexpr std::uint8_t psExecuteImmediate = 186;
inline constexpr std::uint8_t psFetch = 187;
inline constexpr std::uint8_t psIf = 189;
inline constexpr std::uint8_t psInsert = 190;  // INSERT INTO cursor
inline constexpr std::uint8_t psIterate = 191;
inline constexpr std::uint8_t psLeave = 192;
inline constexpr std::uint8_t psLoop = 193;
inline constexpr std::uint8_t psOpen = 194;
inline constexpr std::uint8_t psPrepare = 195;
inline constexpr std::uint8_t psRaise = 196;
inline constexpr std::uint8_t psRefresh = 197;
inline constexpr std::uint8_t psRepeat = 198;
inline constexpr std::uint8_t psRetry = 199;
inline constexpr std::uint8_t psReturn = 200;
inline constexpr std::uint8_t psRollback = 201;
inline constexpr std::uint8_t psSet = 202;
inline constexpr std::uint8_t psSetLogMessage = 203;
inline constexpr std::uint8_t psSetProgress = 204;
inline constexpr std::uint8_t psSetStatusMessage = 205;
inline constexpr std::uint8_t psStart = 206;  // START TRANSACTION
inline constexpr std::uint8_t psUnprepare = 207;
inline constexpr std::uint8_t psUpdate = 208;  // UPDATE cursor
inline constexpr std::uint8_t psUse = 209;
inline constexpr std::uint8_t psWhile = 210;
inline constexpr std::uint8_t psLast = 210;

// Statement ids (tkStatement).
inline constexpr std::uint8_t stFirst = 211;
inline constexpr std::uint8_t stAlter = 211;
inline constexpr std::uint8_t stBackupDatabase = 212;
inline constexpr std::uint8_t stSetBackupsStore = 213;
inline constexpr std::uint8_t stCopyFile = 214;
inline constexpr std::uint8_t stCreate = 215;
inline constexpr std::uint8_t stDelete = 216;
inline constexpr std::uint8_t stDeleteFile = 217;
inline constexpr std::uint8_t stDisableTrigger = 218;
inline constexpr std::uint8_t stDisconnectServerSession = 219;
inline constexpr std::uint8_t stDrop = 220;
inline constexpr std::uint8_t stEmptyTable = 221;
inline constexpr std::uint8_t stEnableTrigger = 222;
inline constexpr std::uint8_t stExportTable = 223;
inline constexpr std::uint8_t stSetFilesStore = 224;
inline constexpr std::uint8_t stGrant = 225;  // the word only
inline constexpr std::uint8_t stGrantPrivileges = 226;
inline constexpr std::uint8_t stGrantRoles = 227;
inline constexpr std::uint8_t stImportTable = 228;
inline constexpr std::uint8_t stInsert = 229;
inline constexpr std::uint8_t stLoadUpdates = 230;
inline constexpr std::uint8_t stMigrateDatabase = 231;
inline constexpr std::uint8_t stOptimizeTable = 232;
inline constexpr std::uint8_t stPublishDatabase = 233;
inline constexpr std::uint8_t stRemoveServerSession = 234;
inline constexpr std::uint8_t stRename = 235;
inline constexpr std::uint8_t stRenameFile = 236;
inline constexpr std::uint8_t stRepairTable = 237;
// The statistics reset of a server session; no statement text produces it.
inline constexpr std::uint8_t stResetSessionStatistics = 238;
inline constexpr std::uint8_t stRestoreDatabase = 239;
inline constexpr std::uint8_t stRevoke = 240;  // the word only
inline constexpr std::uint8_t stRevokePrivileges = 241;
inline constexpr std::uint8_t stRevokeRoles = 242;
inline constexpr std::uint8_t stSaveUpdates = 243;
inline constexpr std::uint8_t stSelect = 244;  // SELECT and TABLE
inline constexpr std::uint8_t stSet = 245;     // the word only
inline constexpr std::uint8_t stSetMigrator = 246;
inline constexpr std::uint8_t stUnpublishDatabase = 247;
inline constexpr std::uint8_t stUpdate = 248;
inline constexpr std::uint8_t stSetUpdatesStore = 249;
inline constexpr std::uint8_t stVerifyTable = 250;
inline constexpr std::uint8_t stLast = 250;

// Object kinds: the Option of a CREATE, ALTER, DROP or RENAME statement
// node, which says what the statement defines (16 is the last).
inline constexpr std::int32_t okFile = -1;  // RENAME FILE: a statement of its own
inline constexpr std::int32_t okDatabase = 1;
inline constexpr std::int32_t okFunction = 2;
inline constexpr std::int32_t okIndex = 3;
inline constexpr std::int32_t okJob = 4;
inline constexpr std::int32_t okStore = 5;
inline constexpr std::int32_t okMigrator = 6;
inline constexpr std::int32_t okProcedure = 7;
inline constexpr std::int32_t okRole = 8;
inline constexpr std::int32_t okTable = 9;
inline constexpr std::int32_t okTextFilter = 10;
inline constexpr std::int32_t okTextIndex = 11;
inline constexpr std::int32_t okTrigger = 12;
inline constexpr std::int32_t okUser = 13;
inline constexpr std::int32_t okView = 14;
inline constexpr std::int32_t okWordGenerator = 15;
inline constexpr std::int32_t okModule = 16;

// Every object kind with its name, for dumps and messages.
struct TORXObjectKindName {
    std::int32_t Kind;
    std::string_view Name;
};
inline constexpr TORXObjectKindName kObjectKindNames[] = {
    {okFile, "okFile"},           {okDatabase, "okDatabase"},   {okFunction, "okFunction"},
    {okIndex, "okIndex"},         {okJob, "okJob"},             {okStore, "okStore"},
    {okMigrator, "okMigrator"},   {okProcedure, "okProcedure"}, {okRole, "okRole"},
    {okTable, "okTable"},         {okTextFilter, "okTextFilter"}, {okTextIndex, "okTextIndex"},
    {okTrigger, "okTrigger"},     {okUser, "okUser"},           {okView, "okView"},
    {okWordGenerator, "okWordGenerator"}, {okModule, "okModule"}};

// ---------------------------------------------------------------------------
// The SQL word tables, each ascending under the engine's case-insensitive
// order (codes compared after upper-casing, a prefix before the longer word).
// The three searched tables have a parallel table of ids.
std::span<const std::string_view> FunctionNames();     // 86 entries
std::span<const std::uint8_t> FunctionIds();
std::span<const std::string_view> StatementWords();    // 30 entries
std::span<const std::uint8_t> StatementIds();
std::span<const std::string_view> ProceduralWords();   // 27 entries
std::span<const std::uint8_t> ProceduralIds();
std::span<const std::string_view> ReservedWords();     // 271 entries
std::span<const std::string_view> StatementNames();    // 59 entries
std::span<const std::string_view> TypeWords();         // 35 entries
std::span<const std::string_view> LiteralWords();      // 3 entries

// The engine's order of two words: case-insensitive, trailing blanks
// ignored; -1, 0 or 1.
int CompareSqlWords(std::string_view a, std::string_view b);

// Binary search of a word table; the index of the word, or -1.
int FindSqlWord(std::span<const std::string_view> table, std::string_view text);

// The three lookups of the parser: the id of the word, or 0 when the text is
// not in the table.
std::uint8_t FunctionIdOf(std::string_view text);
std::uint8_t StatementIdOf(std::string_view text);
std::uint8_t ProceduralIdOf(std::string_view text);

}  // namespace halvo
