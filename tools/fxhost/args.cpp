// ParseArgs: fxhost COMMAND MODULE [FILES] [OPTIONS].
#include "args.h"

#include <cstdlib>
#include <cstring>

namespace fxhost {
namespace {

// Accepts a whole decimal number from lo to hi and leaves *value alone otherwise. "12x" fails
// because strtol stops at the x. A number too large for long comes back as the largest long, which
// the range test refuses for the limits used here.
bool ParseInt(const std::string& text, int lo, int hi, int* value) {
  // strtol would read empty text as 0 and stop at the terminator, which looks like a full match.
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *value = static_cast<int>(v);
  return true;
}

// Splits at the first x, so "1920x1080" gives 1920 and 1080, while "1x2x3" fails on the rest,
// "2x3". The width may already be stored when the height fails, so the outputs count only on true.
bool ParseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find_first_of("xX");
  return x != std::string::npos && ParseInt(text.substr(0, x), 1, 16384, width) &&
         ParseInt(text.substr(x + 1), 1, 16384, height);
}

}  // namespace

// The exit status line repeats the values of Exit in args.h, and the option list mirrors the
// branches in ParseArgs; change them together.
const char* Usage() {
  return "usage:\n"
         "  fxhost info MODULE\n"
         "  fxhost render MODULE IN.png OUT.png [--set NAME=VALUE]... [--width W] [--frames N]\n"
         "                [--checker] [--pad]\n"
         "  fxhost stream MODULE --size WxH [--set NAME=VALUE]... [--pad]\n"
         "  fxhost bench MODULE --size WxH [--frames N] [--in IN.png] [--set NAME=VALUE]... [--pad]\n"
         "options:\n"
         "  --set NAME=VALUE  parameter value from 0 to 1, or an option's element name\n"
         "                    (--set Tint=\"Cold Blue\"); names as 'fxhost info' lists them\n"
         "  --width W         render: scale the input to W pixels wide first\n"
         "  --frames N        render: N frames of the picture at 30 per second, write the last\n"
         "                    (modules that analyse the picture need about 30); bench: timed frames\n"
         "  --checker         render: show the result over a checkerboard (transparency as\n"
         "                    picture editors show it) and write it opaque\n"
         "  --pad             hand the module a texture padded to powers of two\n"
         "  --check-state     check the GL state after every call into the module\n"
         "stream reads raw RGBA frames (straight alpha, top row first) on stdin and writes\n"
         "them on stdout; a partial frame at the end is dropped with a message.\n"
         "exit status: 0 done, 1 failed, 2 bad command line, 3 done but GL state leaked\n";
}

// Fills args as it goes, so after a failure it may be partly set and only *error is meaningful.
// Pass a fresh Args: --set entries are appended, and the checks at the end take default values to
// mean that an option was not given.
bool ParseArgs(int argc, char** argv, Args* args, std::string* error) {
  if (argc < 2) {
    *error = "no command given";
    return false;
  }
  args->command = argv[1];
  if (args->command != "info" && args->command != "render" && args->command != "stream" &&
      args->command != "bench") {
    *error = "unknown command '" + args->command + "'";
    return false;
  }
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      // Splits at the first equals sign only, so "--set=Tint=Cold Blue" becomes the option "--set"
      // with the value "Tint=Cold Blue".
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        // Kept apart from value so that "--in=" counts as an empty value given and does not
        // swallow the next argument.
        inlineValue = true;
      }
    }
    // Gives the value of the current option, from after its equals sign or else from the next
    // argument. It advances the loop's own i, so that argument is not parsed again. The next
    // argument is taken as it stands, even when it begins with a dash.
    auto next = [&](std::string* out) {
      if (inlineValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--pad" || arg == "--check-state") {
      if (inlineValue) {
        *error = "option " + arg + " takes no value";
        return false;
      }
      (arg == "--pad" ? args->session.pad : args->session.checkState) = true;
    } else if (arg == "--checker") {
      if (inlineValue) {
        *error = "option " + arg + " takes no value";
        return false;
      }
      args->checker = true;
    } else if (arg == "--set") {
      if (!next(&v)) return false;
      // The first equals sign ends the name, so a value may contain more of them or be empty, but
      // the name may not be empty. Neither is checked against the module here, as none is loaded
      // yet.
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "--set needs NAME=VALUE, got '" + v + "'";
        return false;
      }
      args->session.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--size") {
      if (!next(&v)) return false;
      if (!ParseSize(v, &args->session.width, &args->session.height)) {
        *error = "bad size '" + v + "' (WxH, each 1 to 16384)";
        return false;
      }
      args->sizeGiven = true;
    } else if (arg == "--frames") {
      if (!next(&v)) return false;
      // The lower limit of 1 leaves 0 free to mean "not given", which the checks at the end rely
      // on; --width does the same.
      if (!ParseInt(v, 1, 1000000, &args->frames)) {
        *error = "bad frame count '" + v + "'";
        return false;
      }
    } else if (arg == "--width") {
      if (!next(&v)) return false;
      if (!ParseInt(v, 1, 16384, &args->scaleWidth)) {
        *error = "bad width '" + v + "'";
        return false;
      }
    } else if (arg == "--in") {
      if (!next(&args->benchInput)) return false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option '" + arg + "'";
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) {
    *error = "no module given";
    return false;
  }
  // Options may stand before, between or after the positional arguments; only the order among the
  // latter counts, module first and then the files.
  args->session.module = positional[0];
  args->positional.assign(positional.begin() + 1, positional.end());

  const std::string& c = args->command;
  size_t wanted = c == "render" ? 2 : 0;
  if (args->positional.size() != wanted) {
    *error = c + (c == "render" ? " needs MODULE IN.png OUT.png" : " takes only MODULE and options");
    return false;
  }
  // Raw frames carry no size of their own, and bench makes or fits its picture to the given one,
  // so neither can start without it.
  if ((c == "stream" || c == "bench") && !args->sizeGiven) {
    *error = c + " needs --size WxH";
    return false;
  }
  // The option loop accepts options without looking at the command; from here on, those that would
  // have no effect on it are refused rather than silently ignored.
  if (c != "render" && args->checker) {
    *error = "--checker is for render only";
    return false;
  }
  if (c != "render" && args->scaleWidth != 0) {
    *error = "--width is for render only";
    return false;
  }
  if (c != "render" && c != "bench" && args->frames != 0) {
    *error = "--frames is for render and bench only";
    return false;
  }
  if (c != "bench" && !args->benchInput.empty()) {
    *error = "--in is for bench only";
    return false;
  }
  return true;
}

}  // namespace fxhost
