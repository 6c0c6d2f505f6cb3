/*
 * Puts the command line's texts on top of CLI11. parse_command_line() runs the parser and turns
 * its exceptions into output and an exit status; a failed parse goes through parse_error_text(),
 * which asks suggestion() for a near option name. HelpFormat::make_help() walks the options group
 * by group, with option_label() for the left column and wrap() for the running text. Nothing here
 * keeps state between calls.
 */
#include "cli/cli_help.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "cli/suggestion.h"

namespace app {

namespace {

constexpr size_t kWidth = 79;
constexpr size_t kSecondColumn = 24;

std::string option_label(const CLI::Option* opt) {
  std::string label;
  for (const std::string& s : opt->get_snames()) label += (label.empty() ? "-" : ", -") + s;
  for (const std::string& l : opt->get_lnames()) label += (label.empty() ? "--" : ", --") + l;
  // A flag has type size 0 and takes no value, so no value name follows it.
  if (!opt->get_type_name().empty() && opt->get_type_size() != 0) label += " " + opt->get_type_name();
  return label;
}

}  // namespace

std::string suggestion(const CLI::App& app, const std::string& typed) {
  std::vector<std::string> names;
  // CLI11 keeps long names without their dashes; they are put back so that the names compare with
  // what was typed.
  for (const CLI::Option* o : app.get_options())
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
  return suggestion(names, typed);
}

std::string parse_error_text(const CLI::App& app, const CLI::ParseError& e) {
  std::string what = e.what();
  // CLI11 puts the option's name and ": " before a validator's message; file_name_error() names
  // the option itself, so the prefix would say it twice.
  if (dynamic_cast<const CLI::ValidationError*>(&e)) what = what.substr(what.find(": ") + 2);
  if (dynamic_cast<const CLI::ExtrasError*>(&e) && !app.remaining().empty()) {
    const std::string typed = app.remaining().front();
    // Only the part before '=' is compared: "--vdc=out" is looked up as "--vdc". Without a '='
    // find() gives npos and the whole word stays.
    const std::string meant = suggestion(app, typed.substr(0, typed.find('=')));
    if (typed.size() > 1 && typed[0] == '-')
      what = "unknown option " + typed + (meant.empty() ? "" : " (did you mean " + meant + "?)");
    else
      what = "one argument too many: '" + typed + "'";
  }
  return what;
}

std::string file_name_error(const std::string& name, const std::string& value) {
  if (value.empty()) return name + " needs a file name, not an empty one";
  if (value[0] == '-')
    return name + " needs a file name, not '" + value + "', which looks like an option; write ./" + value +
           " for a file of that name";
  return {};
}

CLI::Validator file_name(const std::string& name) {
  // The lambda holds its own copy of `name`, since the validator is used after this call has
  // returned.
  return CLI::Validator([name](std::string& v) { return file_name_error(name, v); }, "", "FILE");
}

void add_help_and_version(CLI::App& app, const std::string& version) {
  app.set_help_flag("-h,--help", "show this text");
  app.set_version_flag("-V,--version", version, "show the version");
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  // Help and version requests are ParseErrors too in CLI11, so their handlers must stand before
  // the general one; otherwise --help would end as a usage error with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s (see --help)\n", app.get_name().c_str(), parse_error_text(app, e).c_str());
    return 2;
  }
  return std::nullopt;
}

std::string wrap(const std::string& text, size_t indent, size_t first_column, size_t width) {
  std::string out;
  size_t column = first_column;
  bool line_start = true;
  std::istringstream lines(text);
  bool first_line = true;
  for (std::string line; std::getline(lines, line);) {
    if (!first_line) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      line_start = true;
    }
    first_line = false;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      // The 1 is the blank before the word: at column 70 with width 79 an 8-letter word still
      // fits, a 9-letter one moves down. A word too long for any line stays whole on a line of its
      // own.
      if (!line_start && column + 1 + word.size() > width) {
        out += "\n" + std::string(indent, ' ');
        column = indent;
        line_start = true;
      }
      if (!line_start) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      line_start = false;
    }
  }
  return out;
}

std::string HelpFormat::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const {
  std::ostringstream out;
  out << "usage: " << name << " [OPTIONS]";
  for (const CLI::Option* p : app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
    out << " [" << p->get_type_name() << "]";
  out << "\n\n";
  if (!app->get_description().empty()) out << wrap(app->get_description(), 0, 0, kWidth) << "\n\n";
  for (const std::string& group : app->get_groups()) {
    const auto opts =
        app->get_options([&group](const CLI::Option* o) { return o->get_group() == group && o->nonpositional(); });
    if (group.empty() || opts.empty()) continue;
    out << group << ":\n";
    for (const CLI::Option* o : opts) {
      const std::string label = "  " + option_label(o);
      out << label;
      size_t column = label.size();
      // At least two blanks part label and description: a label of 22 characters, its leading
      // blanks included, still shares the line; one of 23 stands alone and the description starts
      // below it.
      if (column + 2 > kSecondColumn) {
        out << "\n";
        column = 0;
      }
      out << std::string(kSecondColumn - column, ' ')
          << wrap(o->get_description(), kSecondColumn, kSecondColumn, kWidth) << "\n";
    }
  }
  if (!app->get_footer().empty()) out << "\n" << wrap(app->get_footer(), 0, 0, kWidth) << "\n";
  return out.str();
}

}  // namespace app
