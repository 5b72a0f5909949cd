#include "startup/cli.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "api/access.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace corvelanter {
namespace {

// What the parser knows about each option: exactly one of the two fields is set,
// and it says both the option's type and where its value goes. A text option may
// have a check that refuses a value as it is given (none when it is acceptable,
// else the reason).
struct FlagDef {
  std::string_view name;
  std::string Options::*text = nullptr;
  bool Options::*boolean = nullptr;
  std::optional<std::string> (*check)(std::string_view) = nullptr;
};

constexpr std::array<FlagDef, 5> kFlags{{
    {"addr", &Options::addr, nullptr},
    {"log-requests", nullptr, &Options::logRequests},
    {"open", nullptr, &Options::open},
    {"token", &Options::token, nullptr, &checkToken},
    {"version", nullptr, &Options::version},
}};

const FlagDef* findFlag(std::string_view name) {
  for (const FlagDef& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The boolean spellings users of classic flag parsing expect; nothing else
// (not "yes", not "on") is accepted.
std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return std::nullopt;
}

// Characters that %q escapes although they are valid: separators other than the
// ASCII space, format characters, private use and noncharacters. Controls are
// handled before this. Unassigned code points are kept, which is the one place
// this is looser than a full Unicode table.
bool isPrintable(char32_t cp) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kHidden[] = {
      {0x0080, 0x00A0},    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
      {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD},  {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
      {0xF0000, 0x10FFFF},
  };
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // the last two code points of every plane
  for (const Range& r : kHidden) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return true;
}

// The value in double quotes, escaped the way Go's %q does, so that an error line
// shows exactly which bytes were typed, including invisible ones.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = decodeUTF8(s, i);
    if (d.width == 0) {
      out += "\\x";
      appendHex(out, static_cast<std::uint8_t>(s[i]), 2);
      ++i;
      continue;
    }
    const char32_t cp = d.rune;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\x";
          appendHex(out, cp, 2);
        } else if (isPrintable(cp)) {
          out.append(s.substr(i, d.width));
        } else if (cp < 0x10000) {
          out += "\\u";
          appendHex(out, cp, 4);
        } else {
          out += "\\U";
          appendHex(out, cp, 8);
        }
    }
    i += d.width;
  }
  out += '"';
  return out;
}

// The warning for the arguments from `first` on, which the parser did not read;
// empty when there are none. When the first of them is a boolean value right after
// a boolean option given without "=", the likely intent gets a hint: "-open false"
// means "-open=false".
std::string ignoredArgumentsWarning(const std::vector<std::string>& args, std::size_t first,
                                    std::string_view bareBoolean) {
  if (first >= args.size()) return {};
  std::string out = "已忽略多余的参数:";
  for (std::size_t i = first; i < args.size(); ++i) {
    out += ' ';
    out += quote(args[i]);
  }
  if (!bareBoolean.empty() && parseBool(args[first])) {
    out += "（布尔选项的值要用等号连接，请写成 -";
    out += bareBoolean;
    out += '=';
    out += args[first];
    out += "）";
  }
  return out;
}

ParseOutcome failure(std::string_view programPath, const std::string& message) {
  ParseOutcome out;
  out.kind = ParseOutcome::Kind::Error;
  out.stderrText = message + "\n" + usageText(programPath);
  out.exitStatus = 2;
  return out;
}

}  // namespace

std::string usageText(std::string_view programPath) {
  std::string out = "Usage of ";
  out += programPath;
  out +=
      ":\n"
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
  return out;
}

// Options come first; the first argument that is not one (or a lone "-", or "--",
// which is consumed) ends them and everything after it is ignored. A text option
// takes the next argument as its value whatever it looks like; a boolean option
// takes a value only after "=", so "-open false" leaves "false" as the end of options
// (and the warning names it).
ParseOutcome parseCommandLine(std::string_view programPath, const std::vector<std::string>& args) {
  ParseOutcome out;
  std::size_t firstIgnored = args.size();
  std::string_view bareBoolean;  // the boolean option just before, when given without "="
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      firstIgnored = i;
      break;
    }
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--": asked for, so no hint about what follows it
        firstIgnored = i + 1;
        bareBoolean = {};
        break;
      }
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure(programPath, "bad flag syntax: " + std::string(arg));
    }

    std::optional<std::string_view> attached;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    const FlagDef* flag = findFlag(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") {
        ParseOutcome help;
        help.kind = ParseOutcome::Kind::Help;
        help.stderrText = usageText(programPath);
        return help;
      }
      return failure(programPath, "flag provided but not defined: -" + std::string(name));
    }

    if (flag->boolean != nullptr) {
      bool value = true;
      if (attached) {
        const std::optional<bool> parsed = parseBool(*attached);
        if (!parsed) {
          return failure(programPath,
                         "invalid boolean value " + quote(*attached) + " for -" + std::string(name) + ": parse error");
        }
        value = *parsed;
      }
      out.options.*flag->boolean = value;
      bareBoolean = attached ? std::string_view{} : flag->name;
      continue;
    }
    bareBoolean = {};

    std::string value;
    if (attached) {
      value = std::string(*attached);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return failure(programPath, "flag needs an argument: -" + std::string(name));
    }
    if (flag->check != nullptr) {
      if (auto reason = flag->check(value)) {
        return failure(programPath,
                       "invalid value " + quote(value) + " for flag -" + std::string(name) + ": " + *reason);
      }
    }
    out.options.*flag->text = std::move(value);
  }
  out.warning = ignoredArgumentsWarning(args, firstIgnored, bareBoolean);
  return out;
}

}  // namespace corvelanter
