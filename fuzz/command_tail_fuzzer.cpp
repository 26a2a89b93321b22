// The command tail: the arguments (the input cut at zero bytes) joined into a tail, and that
// tail and the raw input parsed. Checks what the tail and each parse must look like.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "amaint/start_up.h"

namespace {

void check(bool property) {
  if (!property) {
    __builtin_trap();
  }
}

bool isLowerCaseLetter(char c) {
  return c >= 'a' && c <= 'z';
}

char upperCased(char c) {
  return isLowerCaseLetter(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

bool endsWithBlank(std::string_view text) {
  return !text.empty() && text.back() == ' ';
}

bool onlyBlanks(std::string_view text) {
  return text.find_first_not_of(' ') == text.npos;
}

// The tail is the joined arguments with the blanks in front removed and letters upper-cased;
// nothing else changes.
void checkTail(const std::vector<std::string>& arguments, const std::string& tail) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    joined += (i > 0 ? " " : "") + arguments[i];
  }
  check(tail.empty() || tail.front() != ' ');
  for (const char c : tail) {
    check(!isLowerCaseLetter(c));
  }
  check(tail.size() <= joined.size());
  const std::size_t removed = joined.size() - tail.size();
  check(onlyBlanks(std::string_view(joined).substr(0, removed)));
  for (std::size_t i = 0; i < tail.size(); ++i) {
    check(tail[i] == upperCased(joined[removed + i]));
  }
}

void checkParse(std::string_view tail) {
  const amorada::CommandLine line = amorada::parseCommandTail(tail);
  const std::size_t mdays = tail.find("/MDAYS:");
  const std::size_t cdays = tail.find("/CDAYS:");
  const bool slash = !tail.empty() && tail.front() == '/';

  // Which tails are valid: neither keyword (interactive), or both with a blank somewhere after
  // the start of the /MDAYS: value (batch).
  bool expectedValid = false;
  if (slash && mdays == tail.npos && cdays == tail.npos) {
    expectedValid = true;
  } else if (slash && mdays != tail.npos && cdays != tail.npos) {
    expectedValid = tail.find(' ', mdays + 7) != tail.npos;
  }
  check(line.valid == expectedValid);
  if (!line.valid) {
    return;
  }

  const std::string& name = line.configurationFileName;
  check(!endsWithBlank(name));
  check(tail.substr(0, 1 + name.size()) == "/" + name);
  if (line.runMode == amorada::RunMode::Interactive) {
    check(mdays == tail.npos && cdays == tail.npos);
    check(onlyBlanks(tail.substr(1 + name.size())));
    check(line.messageDayLimitText.empty() && line.userDayLimitText.empty());
    return;
  }

  check(line.runMode == amorada::RunMode::Batch);
  // The name ends at the next slash, blanks before it dropped.
  check(name.find('/') == name.npos);
  const std::size_t nextSlash = tail.find('/', 1);
  check(nextSlash != tail.npos && nextSlash >= 1 + name.size());
  check(onlyBlanks(tail.substr(1 + name.size(), nextSlash - 1 - name.size())));
  // The message limit follows the first /MDAYS: and a blank ends it.
  const std::string& message = line.messageDayLimitText;
  check(message.find(' ') == message.npos);
  check(tail.substr(mdays, 7 + message.size() + 1) == "/MDAYS:" + message + " ");
  // The user limit is everything after the first /CDAYS:.
  check(tail.substr(cdays) == "/CDAYS:" + line.userDayLimitText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == input.npos) {
      end = input.size();
    }
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (size == 0) {
    arguments.clear();
  }
  const std::string tail = amorada::commandTailFromArguments(arguments);
  checkTail(arguments, tail);
  checkParse(tail);
  checkParse(input);
  return 0;
}
