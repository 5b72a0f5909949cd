/*
 * Feeds argument lists to parseCommandLine and checks the whole ParseOutcome: its kind, exit
 * status, texts and option values. Arguments are read from left to right, and the first one that
 * asks for help or is wrong decides the outcome. Leftover arguments after the options do not fail
 * the run; they are reported in a warning, separate from the error text. Error outputs end with
 * the same usage text, so one constant serves the help and error tests. The lists passed in leave
 * out the program name, which is an argument of its own.
 */
#include "startup/cli.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace corvelanter {
namespace {

// A path as typed on Windows, spaces and all: the usage line repeats it unchanged.
constexpr std::string_view kProgram = "C:\\Program Files\\corvelanter.exe";

// The usage text users see, byte for byte (TAB after four spaces).
const std::string kUsage =
    "Usage of C:\\Program Files\\corvelanter.exe:\n"
    "  -addr string\n"
    "    \t监听地址，例如 :10087 或 0.0.0.0:10087 (default \":10087\")\n"
    "  -log-requests\n"
    "    \t在控制台为每个推送、控制和清屏请求记录一行（来源地址、id、答案大小和结果）\n"
    "  -open\n"
    "    \t启动后用默认浏览器打开本机显示页 (default true)\n"
    "  -token string\n"
    "    \t访问口令：至少 16 个字符（A-Z a-z 0-9 - _），auto 表示随机生成；设置后显示页和接口都要带上它\n"
    "  -version\n"
    "    \t打印版本号并退出\n";

using Kind = ParseOutcome::Kind;

// Expected values are given for all three options in every case, so an option that was not typed
// must show its default: ":10087", open true, version false.
struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::string addr;
  bool open;
  bool version;
};

TEST(ParseCommandLine, AcceptsOptionsAndStopsWhereOptionsEnd) {
  // For {"-open", "false", "-version"}, -open becomes true without looking at "false". That word
  // is then a non-option and ends the options, so -version is never read and stays false. A string
  // option differs: -addr takes whatever comes next, even "-open=false".
  const RunCase cases[] = {
      {"defaults", {}, ":10087", true, false},
      {"value as next argument", {"-addr", ":808"}, ":808", true, false},
      {"two dashes and equals", {"--addr=:808"}, ":808", true, false},
      {"empty value after equals", {"-addr="}, "", true, false},
      {"value keeps later equals signs", {"-addr=a=b"}, "a=b", true, false},
      {"next argument taken even with a dash", {"-addr", "-open=false"}, "-open=false", true, false},
      {"value not trimmed", {"-addr", " :808 "}, " :808 ", true, false},
      {"last value wins", {"-addr", ":1", "--addr=:2"}, ":2", true, false},
      {"boolean alone is true", {"-version"}, ":10087", true, true},
      {"boolean with equals", {"-open=false"}, ":10087", false, false},
      {"last boolean wins", {"-open=0", "--open"}, ":10087", true, false},
      {"boolean takes no next argument", {"-open", "false", "-version"}, ":10087", true, false},
      {"non-option ends options", {"serve", "-version"}, ":10087", true, false},
      {"empty argument ends options", {"", "-version"}, ":10087", true, false},
      {"lone dash ends options", {"-", "-version"}, ":10087", true, false},
      {"double dash ends options", {"-open=f", "--", "-version"}, ":10087", false, false},
      {"nothing after the end is checked", {"-version", "--", "-bogus", "-h"}, ":10087", true, true},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome out = parseCommandLine(kProgram, c.args);
    EXPECT_EQ(out.kind, Kind::Run);
    EXPECT_EQ(out.exitStatus, 0);
    // Stays empty even in the cases with leftover arguments, since those are reported through
    // `warning`.
    EXPECT_EQ(out.stderrText, "");
    EXPECT_EQ(out.options.addr, c.addr);
    EXPECT_EQ(out.options.open, c.open);
    EXPECT_EQ(out.options.version, c.version);
  }
}

// What ends the options is still not read, but one line names it; a boolean
// value right after a bare boolean option gets the hint to join them with "=".
TEST(ParseCommandLine, WarnsOfIgnoredArguments) {
  // The bracket opened here is closed by the expected strings, after the suggested spelling.
  const std::string hint = "（布尔选项的值要用等号连接，请写成 ";
  // The hint needs two things: the first ignored argument is an accepted boolean spelling, and the
  // argument right before it is a bare boolean option. "False" after "-addr" ":1" fails the
  // second, as do "false" after "-open=true" or "--"; "no" fails the first. A "--" that ends the
  // options is not listed, but a lone "-" is. The escape byte is printed as \x1b, so it cannot act
  // on the console.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"-addr", ":1", "-open=false"}, ""},
      {{"--"}, ""},
      {{"-open", "false"}, "已忽略多余的参数: \"false\"" + hint + "-open=false）"},
      {{"--version", "0", "-addr", ":1"}, "已忽略多余的参数: \"0\" \"-addr\" \":1\"" + hint + "-version=0）"},
      {{"-open", "-addr", ":1", "False"}, "已忽略多余的参数: \"False\""},
      {{"-open=true", "false"}, "已忽略多余的参数: \"false\""},
      {{"-open", "--", "false"}, "已忽略多余的参数: \"false\""},
      {{"-open", "no"}, "已忽略多余的参数: \"no\""},
      {{"serve", "-version"}, "已忽略多余的参数: \"serve\" \"-version\""},
      {{"-addr", ":1", "", "x y"}, "已忽略多余的参数: \"\" \"x y\""},
      {{"-", "\x1b[2J"}, "已忽略多余的参数: \"-\" \"\\x1b[2J\""},
  };
  for (const auto& [args, warning] : cases) {
    SCOPED_TRACE(warning);
    const ParseOutcome out = parseCommandLine(kProgram, args);
    // A failed ASSERT returns from the whole test, so the cases after it are not run.
    ASSERT_EQ(out.kind, Kind::Run);
    EXPECT_EQ(out.stderrText, "");
    EXPECT_EQ(out.warning, warning);
  }
}

TEST(ParseCommandLine, AcceptsEveryBooleanSpelling) {
  // Lower case, upper case and a leading capital are covered, besides the single letters and
  // digits. The defaults of the two options are opposite, so for either value at least one of the
  // checks below cannot pass on a default alone.
  const std::pair<const char*, bool> spellings[] = {
      {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& [text, value] : spellings) {
    SCOPED_TRACE(text);
    const ParseOutcome out =
        parseCommandLine(kProgram, {std::string("-version=") + text, std::string("-open=") + text});
    ASSERT_EQ(out.kind, Kind::Run);
    EXPECT_EQ(out.options.version, value);
    EXPECT_EQ(out.options.open, value);
  }
}

TEST(ParseCommandLine, HelpPrintsUsageAndSucceeds) {
  // Help may carry a value, as in "-help=1". In the last case -h takes effect before "-bogus" is
  // reached, so the unknown option is not reported.
  const std::vector<std::vector<std::string>> cases = {
      {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-help=1"}, {"-addr", ":1", "-h", "-bogus"},
  };
  for (const auto& args : cases) {
    // front() needs a non-empty list, so every case must hold at least one argument.
    SCOPED_TRACE(args.front());
    const ParseOutcome out = parseCommandLine(kProgram, args);
    EXPECT_EQ(out.kind, Kind::Help);
    EXPECT_EQ(out.exitStatus, 0);
    EXPECT_EQ(out.stderrText, kUsage);
  }
}

// `line` has no newline; expectErrors adds it before the usage text.
struct ErrorCase {
  std::vector<std::string> args;
  std::string line;  // the message line before the usage text
};

// Each case is refused with its line, then the usage, and exit status 2.
void expectErrors(std::span<const ErrorCase> cases) {
  // The span lets tests with different numbers of cases share this loop.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.line);
    const ParseOutcome out = parseCommandLine(kProgram, c.args);
    EXPECT_EQ(out.kind, Kind::Error);
    EXPECT_EQ(out.exitStatus, 2);
    EXPECT_EQ(out.stderrText, c.line + "\n" + kUsage);
  }
}

TEST(ParseCommandLine, ErrorsPrintMessageThenUsageAndExitTwo) {
  // Messages name an option with one dash and without its value: "--bogus=1" is reported as
  // -bogus. The name ends at the first equals sign, so "-open=true=1" has the value "true=1". A
  // third dash or an empty name is a syntax error, shown as typed. With {"-bogus", "-h"} the error
  // comes first, so no help outcome results.
  const ErrorCase cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-Addr", ":1"}, "flag provided but not defined: -Addr"},
      {{"-bogus", "-h"}, "flag provided but not defined: -bogus"},
      {{"-addr"}, "flag needs an argument: -addr"},
      {{"-open=false", "--addr"}, "flag needs an argument: -addr"},
      {{"-open=yes"}, "invalid boolean value \"yes\" for -open: parse error"},
      {{"--version="}, "invalid boolean value \"\" for -version: parse error"},
      {{"-open=true=1"}, "invalid boolean value \"true=1\" for -open: parse error"},
      {{"---addr"}, "bad flag syntax: ---addr"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-addr", ":1", "-nope"}, "flag provided but not defined: -nope"},
  };
  expectErrors(cases);
}

// Without -token the board stays open (no token); a given token is kept exactly
// as typed; "auto" is left for start-up to replace with a random one.
TEST(ParseCommandLine, TokenValues) {
  // "abcdefghijklmnop" has exactly 16 characters, the shortest length accepted. In the last case
  // the second -token replaces "auto", as with other repeated options.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"-token", "abcdefghijklmnop"}, "abcdefghijklmnop"},
      {{"--token=A-b_C-d_0123456789xyz"}, "A-b_C-d_0123456789xyz"},
      {{"-token=auto"}, "auto"},
      {{"-token", "auto", "-token", "abcdefghijklmnopq"}, "abcdefghijklmnopq"},
  };
  for (const auto& [args, token] : cases) {
    SCOPED_TRACE(token);
    const ParseOutcome out = parseCommandLine(kProgram, args);
    // Prints the parser's message when a token is refused by mistake.
    ASSERT_EQ(out.kind, Kind::Run) << out.stderrText;
    EXPECT_EQ(out.options.token, token);
  }
}

// A token that is too short or would not stay one path segment is refused where
// it is given, like any other bad value, before options after it are looked at.
TEST(ParseCommandLine, TokenErrorsPrintMessageThenUsageAndExitTwo) {
  const std::string tooShort = "访问口令至少 16 个字符";
  const std::string badChars = "访问口令只能由 A-Z a-z 0-9 - _ 组成";
  const std::string tooWeak = "访问口令太容易猜到: 至少要有 8 个不同的字符 (或用 -token=auto 生成随机口令)";
  // The first token has 15 characters, one below the limit. "AUTO" is not the keyword, which is
  // matched by case, so it fails as a four-character token. The tokens with a slash, dot or space
  // have 17 characters, so only their characters can be at fault. Sixteen times "a" passes both
  // rules but has one distinct character where 8 are needed.
  const ErrorCase cases[] = {
      {{"-token", "abcdefghijklmno"}, "invalid value \"abcdefghijklmno\" for flag -token: " + tooShort},
      {{"-token="}, "invalid value \"\" for flag -token: " + tooShort},
      {{"-token", "AUTO"}, "invalid value \"AUTO\" for flag -token: " + tooShort},
      {{"-token", "abcdefgh/ijklmnop"}, "invalid value \"abcdefgh/ijklmnop\" for flag -token: " + badChars},
      {{"-token=abcdefgh.ijklmnop"}, "invalid value \"abcdefgh.ijklmnop\" for flag -token: " + badChars},
      {{"-token", "abcdefgh ijklmnop"}, "invalid value \"abcdefgh ijklmnop\" for flag -token: " + badChars},
      {{"-token", "short", "-bogus"}, "invalid value \"short\" for flag -token: " + tooShort},
      {{"-token", "aaaaaaaaaaaaaaaa"}, "invalid value \"aaaaaaaaaaaaaaaa\" for flag -token: " + tooWeak},
      {{"-token"}, "flag needs an argument: -token"},
  };
  expectErrors(cases);
}

// A bad boolean value is echoed in double quotes with every invisible or
// ambiguous byte spelled out, so the user can see what was actually typed.
TEST(ParseCommandLine, QuotesBadBooleanValueVisibly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"是 😀 \xEF\xBF\xBD", "\"是 😀 \xEF\xBF\xBD\""},  // printable, U+FFFD included, kept
      {"\xff", R"("\xff")"},
      {"\xe6\x98x", R"("\xe6\x98x")"},                // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate half
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\u0085\u00a0\u00ad", R"("\u0085\u00a0\u00ad")"},
      {"\u200b\u2028\u3000\ufeff", R"("\u200b\u2028\u3000\ufeff")"},
      {"\ue000\ufffe", R"("\ue000\ufffe")"},
      {"\U000E0001\U000F0000", R"("\U000e0001\U000f0000")"},
  };
  for (const auto& [value, quoted] : cases) {
    SCOPED_TRACE(quoted);
    // Joined with an equals sign, since a separate argument would not be read as the boolean's
    // value.
    const ParseOutcome out = parseCommandLine(kProgram, {"-open=" + value});
    ASSERT_EQ(out.kind, Kind::Error);
    EXPECT_EQ(out.stderrText, "invalid boolean value " + quoted + " for -open: parse error\n" + kUsage);
  }
}

}  // namespace
}  // namespace corvelanter
