// The SQL lexer over about 1 MB of mixed SQL: statements, comments, strings,
// quoted names, numbers and line breaks of every kind.
#include <benchmark/benchmark.h>

#include <string>

#include "orxexpr_lexer.h"

namespace {

std::string MixedSql(std::size_t size) {
    static const char* const pieces[] = {
        "SELECT \"Document ID\", Title, COUNT(*) AS n FROM Document D\r\n",
        "  WHERE D.\"Created On\" >= DATE '2024-01-31' AND Pages BETWEEN 1 AND 250\n",
        "-- documents of the archive, grouped by category\n",
        "  GROUP BY Category ORDER BY 2 DESC, Title COLLATE \"ANSI_CI\";\r\n",
        "INSERT INTO \"DocumentImage7\" (\"Page\", Data) VALUES (3, X'0AFF10203040', 'it''s');\n",
        "/* a block comment\r\n   over two lines */ UPDATE T SET Amount = Amount * 1.5E-3 + .25\r",
        "  WHERE Name LIKE 'M\xFCller%' OR Code IN (#65, 12, 7.5, -3);\n",
        "BEGIN DECLARE x INTEGER DEFAULT 0; WHILE x < 10 DO SET x = x + 1; END WHILE; END\n",
    };
    std::string text;
    // Only whole pieces are appended, so the text passes size by less than one piece. Each piece
    // is under 200 bytes, so the extra reserve keeps the string from regrowing.
    text.reserve(size + 200);
    for (std::size_t i = 0; text.size() < size; ++i)
        text += pieces[i % (sizeof(pieces) / sizeof(pieces[0]))];
    return text;
}

void BM_LexerMixedSql(benchmark::State& state) {
    const std::string text = MixedSql(1 << 20);
    halvo::TORXExprLexer lexer;
    std::size_t tokens = 0;
    for (auto _ : state) {
        lexer.SetSourceText(text);
        // The same lexer serves each iteration, so SetSourceText has to move TokenKind off the
        // tokEnd on which the previous pass stopped; otherwise this loop would read nothing.
        while (lexer.TokenKind() != halvo::tokEnd) {
            lexer.ReadToken();
            ++tokens;
        }
        benchmark::DoNotOptimize(lexer.ScanPosition());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // The token count runs on over all iterations and is not reset, which is what kIsRate needs:
    // it divides the total by the measured time and so reports tokens per second.
    state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LexerMixedSql)->Unit(benchmark::kMillisecond);

}  // namespace
