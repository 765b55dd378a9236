/*
 * Builds the command line that opens the system configuration file in an editor, under sudo and
 * inside a terminal, and starts it detached. Both programs are picked through one shared fallback
 * chain. Values taken from the environment pass through a UTF-8 repair on the way, while
 * configured ones are used as they stand. The launcher adds only the spawn and the rewording of
 * its error.
 */
#include "config/config_editor.hpp"

#include <cstdlib>
#include <initializer_list>

#include "support/process.hpp"
#include "support/text.hpp"

namespace pellor {

namespace {

// Length of the well-formed UTF-8 prefix of a sequence starting at s[i]
// (at least 1), and whether the whole sequence is well-formed.
size_t utf8_sequence(std::string_view s, size_t i, bool& valid) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    valid = false;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
        valid = true;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        // E0 needs a second byte of at least A0, which excludes overlong forms; ED allows at most
        // 9F, which excludes the surrogates U+D800 to U+DFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        // The same for four bytes: 90 after F0 excludes overlong forms, 8F after F4 keeps the
        // value within U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    size_t k = 1;
    for (; k <= need; k++) {
        if (i + k >= s.size()) return k;
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // The offending byte is not counted, so the caller resumes at it: E2 82 41 returns 2,
        // giving one U+FFFD and then a kept "A".
        if (cc < l || cc > h) return k;
    }
    valid = true;
    return k;
}

// Environment values are raw bytes; each ill-formed run becomes U+FFFD.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        bool valid;
        size_t n = utf8_sequence(s, i, valid);
        if (valid)
            out.append(s.substr(i, n));
        else
            out += "\xEF\xBF\xBD";
        i += n;
    }
    return out;
}

// The configured command unless it is blank; else the first variable that is
// set (even to the empty string); else the built-in program.
std::string choose_program(const std::string& configured, std::initializer_list<const char*> variables,
                           const char* fallback) {
    // Trimming serves the blank test only; the configured text is returned with its spaces.
    if (!trim_unicode(configured).empty()) return configured;
    for (const char* name : variables)
        if (const char* value = std::getenv(name)) return lossy_utf8(value);
    return fallback;
}

}  // namespace

std::vector<std::string> config_editor_command(const AppPaths& paths, const AppConfig& config) {
    std::string editor = choose_program(config.editor.command, {"VISUAL", "EDITOR"}, "nano");
    std::string terminal = choose_program(config.terminal.command, {"TERMINAL"}, "kitty");
    std::vector<std::string> argv;
    // The 5 covers the terminal, "-e", "sudo", the editor and the file.
    argv.reserve(config.terminal.args.size() + config.editor.args.size() + 5);
    argv.push_back(std::move(terminal));
    argv.insert(argv.end(), config.terminal.args.begin(), config.terminal.args.end());
    argv.push_back("-e");
    argv.push_back("sudo");
    argv.push_back(std::move(editor));
    argv.insert(argv.end(), config.editor.args.begin(), config.editor.args.end());
    argv.push_back(paths.system_config_file.string());
    return argv;
}

Status open_config_editor(const AppPaths& paths, const AppConfig& config) {
    auto started = spawn_detached(config_editor_command(paths, config), Stdio::Inherit);
    if (!started) return fail(AppError::configuration("could not open config editor: " + started.error().payload_text()));
    return {};
}

}  // namespace pellor
