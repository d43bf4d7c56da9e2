/*
 * Inspects an app checkout without changing it. readiness resolves the configuration and
 * agent-instructions paths and checks that they exist; when the configuration is present it loads
 * it and adds one PlatformReadiness each for its android and ios sections. run parses --json,
 * --dir and --config, calls readiness, then renders with writeJson or writeText. In JSON the
 * recommended commands embed paths as shell words, quoted by shellText inside JSON strings. A
 * configuration that exists but fails to load fails the command before any output.
 */
#include "cli/cli_readiness.hpp"

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/version.hpp"
#include "json/json_output.hpp"
#include "json/json_writer.hpp"

namespace vyx::cli_readiness {

namespace {

// Written unchanged into every JSON result, whatever the status.
constexpr std::string_view kClaimsPolicy[] = {
    "verify runs with trace evidence before making readiness claims",
    "do not claim Flutter widget-tree inspection",
};
constexpr std::string_view kLimitations[] = {
    "inspect is read-only and does not launch devices",
    "autonomous crawling is not shipped; generate or edit scenarios for human review",
};

// Bytes that never force quoting; a space or any non-ASCII byte sends the whole text through the
// quoted path.
bool isSafeByte(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '_';
}

// Examples: "a/b.json" is returned unchanged, "my app" becomes 'my app', and "it's" becomes
// 'it'"'"'s, which closes the quote, adds a double-quoted single quote and reopens.
std::string shellText(std::string_view text) {
  if (text.empty()) return "''";
  bool safe = true;
  for (char c : text) safe = safe && isSafeByte(c);
  if (safe) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// A JSON string holding `prefix`, the text as a shell word, and `suffix`.
Status writeCommand(Writer& w, std::string_view prefix, std::string_view arg, std::string_view suffix) {
  // Only the outer quotes are raw bytes; every part goes through JSON string escaping, so the
  // double quotes shellText can produce stay valid inside the JSON string.
  VYX_TRY(w.writeByte('"'));
  VYX_TRY(json_output::writeJsonStringContent(w, prefix));
  VYX_TRY(writeShellArgJsonContent(w, arg));
  VYX_TRY(json_output::writeJsonStringContent(w, suffix));
  return w.writeByte('"');
}

// smokeScenarioExists stays false when the section names no smoke scenario. A path counts as
// absolute only when it starts with '/'.
PlatformReadiness platformEntry(std::string_view name, const PlatformConfig& section, const std::string& dir) {
  PlatformReadiness p;
  p.name = name;
  p.enabled = section.enabled;
  p.defaultDevice = section.defaultDevice;
  p.traceDir = section.traceDir;
  if (section.smokeScenario) {
    const std::string& smoke = *section.smokeScenario;
    // Relative smoke scenarios are taken from the checkout directory, not
    // from the directory that holds the configuration file.
    p.smokeScenario = smoke.starts_with('/') ? smoke : paths::joinOnce(dir, smoke);
    p.smokeScenarioExists = files::exists(*p.smokeScenario);
  }
  return p;
}

Status writePlatformJson(Writer& w, const PlatformReadiness& p) {
  auto opt = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    if (!s) return std::nullopt;
    return std::string_view(*s);
  };
  // Absent optional fields are written as JSON null rather than left out.
  return JsonObjectWriter(w)
      .str("name", p.name)
      .flag("enabled", p.enabled)
      .strOrNull("defaultDevice", opt(p.defaultDevice))
      .strOrNull("smokeScenario", opt(p.smokeScenario))
      .flag("smokeScenarioExists", p.smokeScenarioExists)
      .strOrNull("traceDir", opt(p.traceDir))
      .finish();
}

// Without a configuration, only the init command for the directory is listed. Otherwise the order
// is doctor, schemas, one validate for each enabled platform that has a smoke scenario, serve,
// then mcp.
Status writeRecommended(Writer& w, const CheckoutReadiness& in) {
  JsonArrayWriter list(w);
  if (!in.configExists) {
    list.value([&](Writer& out) { return writeCommand(out, "vyx init --app --dir ", in.dir, ""); });
    return list.finish();
  }
  // Only the path argument is shell-quoted; the fixed command text around it is written as given.
  list.value([&](Writer& out) { return writeCommand(out, "vyx doctor --strict --json --config ", in.configPath, ""); });
  list.str("vyx schemas --json");
  for (const PlatformReadiness& p : in.platforms) {
    if (!p.enabled || !p.smokeScenario) continue;
    list.value([&](Writer& out) { return writeCommand(out, "vyx validate --json ", *p.smokeScenario, ""); });
  }
  list.value([&](Writer& out) {
    return writeCommand(out, "vyx serve --transport stdio --config ", in.configPath, " --trace-dir traces/vyx-agent");
  });
  list.value([&](Writer& out) {
    return writeCommand(out, "vyx mcp --config ", in.configPath, " --trace-dir traces/vyx-agent");
  });
  return list.finish();
}

}  // namespace

Status writeShellArgJsonContent(Writer& w, std::string_view text) {
  return json_output::writeJsonStringContent(w, shellText(text));
}

// A given configPath is used as it stands, not joined with dir; the default is
// "<dir>/.vyx/config.json". A missing configuration is not an error: it gives "needs-setup" with
// no platforms.
Expected<CheckoutReadiness> readiness(const std::string& dir, const std::optional<std::string>& configPath) {
  CheckoutReadiness in;
  in.dir = dir;
  in.configPath = configPath ? *configPath : paths::joinOnce(dir, ".vyx/config.json");
  in.agentInstructionsPath = paths::joinOnce(dir, ".vyx/AGENTS.md");
  in.configExists = files::exists(in.configPath);
  in.agentInstructionsExists = files::exists(in.agentInstructionsPath);
  if (in.configExists) {
    VYX_TRY_ASSIGN(auto config, config::parseFile(in.configPath));
    in.platforms.push_back(platformEntry("android", config.android, dir));
    in.platforms.push_back(platformEntry("ios", config.ios, dir));
    in.ok = true;
  }
  return in;
}

Status writeJson(Writer& w, const CheckoutReadiness& in) {
  JsonObjectWriter doc(w);
  // The status string comes from ok, which is true only once the configuration has loaded.
  doc.flag("ok", in.ok)
      .str("status", in.status())
      .num("schemaVersion", 1)
      .str("runnerVersion", version::kRunner)
      .str("protocolVersion", version::kProtocol)
      .str("dir", in.dir)
      .str("configPath", in.configPath)
      .flag("configExists", in.configExists)
      .str("agentInstructionsPath", in.agentInstructionsPath)
      .flag("agentInstructionsExists", in.agentInstructionsExists);
  doc.value("platforms", [&](Writer& out) {
    JsonArrayWriter list(out);
    for (const PlatformReadiness& p : in.platforms) list.value([&](Writer& o) { return writePlatformJson(o, p); });
    return list.finish();
  });
  doc.value("recommendedCommands", [&](Writer& out) { return writeRecommended(out, in); });
  doc.value("claimsPolicy", [](Writer& out) {
    JsonArrayWriter list(out);
    for (std::string_view s : kClaimsPolicy) list.str(s);
    return list.finish();
  });
  doc.value("limitations", [](Writer& out) {
    JsonArrayWriter list(out);
    for (std::string_view s : kLimitations) list.str(s);
    return list.finish();
  });
  VYX_TRY(doc.finish());
  return w.writeByte('\n');
}

// The text form leaves out the recommended commands, default devices and trace directories, and
// prints platform lines only when a configuration was loaded.
Status writeText(Writer& w, const CheckoutReadiness& in) {
  std::string text = "status\t";
  text += in.status();
  text += "\nconfig\t";
  text += in.configExists ? "ok\t" : "missing\t";
  text += in.configPath;
  text += "\nagentInstructions\t";
  text += in.agentInstructionsExists ? "ok\t" : "missing\t";
  text += in.agentInstructionsPath;
  text += '\n';
  for (const PlatformReadiness& p : in.platforms) {
    text += p.name;
    text += p.enabled ? "\tenabled" : "\tdisabled";
    if (p.smokeScenario) {
      text += '\t';
      text += *p.smokeScenario;
    }
    text += '\n';
  }
  return w.writeAll(text);
}

// Flags may come in any order, and for a repeated --dir or --config the last value wins. A missing
// value after either flag fails with MissingParam; any other argument fails with unknownFlag.
Status run(ArgIterator& args) {
  bool json = false;
  std::string dir = ".";
  std::optional<std::string> configPath;
  while (auto arg = args.next()) {
    if (*arg == "--json") {
      json = true;
    } else if (*arg == "--dir" || *arg == "--config") {
      auto value = args.next();
      if (!value) return fail(Error::MissingParam);
      if (*arg == "--dir") {
        dir = *value;
      } else {
        configPath = std::string(*value);
      }
    } else {
      return fail(Error::unknownFlag);
    }
  }
  VYX_TRY_ASSIGN(auto found, readiness(dir, configPath));
  Output out;
  // The Output is created only after readiness succeeded, so a configuration that fails to load
  // prints nothing.
  VYX_TRY(json ? writeJson(out, found) : writeText(out, found));
  return out.flush();
}

}  // namespace vyx::cli_readiness
