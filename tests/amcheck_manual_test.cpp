// amcheck(1) lists every kind of finding with its code, its severity, whether `amcheck --repair`
// mends it and its one-line summary: the list must be the table programs get the codes from,
// entry for entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "amcheck/finding_codes.h"

namespace amorada {
namespace {

// The manual beside the sources this test was built from.
std::string manualPage() {
  const std::filesystem::path page =
      std::filesystem::path(AMORADA_SOURCE_DIR) / "man" / "amcheck.1";
  std::ifstream in(page);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// groff's escapes that the list uses, as the characters they stand for.
std::string unescaped(std::string line) {
  for (std::size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at)) {
    line.replace(at, 2, "-");
  }
  return line;
}

struct ListedKind {
  std::string id;
  std::string severity;  // "damage" or "notice"
  bool repairable = false;
  std::string summary;
  bool operator==(const ListedKind&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ListedKind& kind) {
  return out << kind.id << " [" << kind.severity << "]" << (kind.repairable ? " [repairable]" : "")
             << ": " << kind.summary;
}

// The entries of the section FINDING CODES: ".TP", then ".BR id \" [damage]\"" or ".BR id
// \" [notice]\"", either followed by " [repairable]" inside the quotes, then the summary on a
// line of its own.
std::vector<ListedKind> listedKinds(const std::string& page) {
  std::vector<ListedKind> kinds;
  std::istringstream lines(page);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    if (line.starts_with(".SH ")) {
      inSection = line == ".SH \"FINDING CODES\"";
      continue;
    }
    if (!inSection || line != ".TP") {
      continue;
    }
    std::string tag;
    std::string summary;
    std::getline(lines, tag);
    std::getline(lines, summary);
    ListedKind kind;
    const std::size_t quote = tag.find(" \"");
    if (!tag.starts_with(".BR ") || quote == std::string::npos || !tag.ends_with("\"")) {
      ADD_FAILURE() << "an entry of FINDING CODES tagged " << tag;
      continue;
    }
    kind.id = tag.substr(4, quote - 4);
    std::string markers = tag.substr(quote + 2, tag.size() - quote - 3);
    constexpr std::string_view kRepairable = " [repairable]";
    if (markers.ends_with(kRepairable)) {
      kind.repairable = true;
      markers.resize(markers.size() - kRepairable.size());
    }
    if (markers == " [damage]" || markers == " [notice]") {
      kind.severity = markers.substr(2, markers.size() - 3);
    } else {
      ADD_FAILURE() << "an entry of FINDING CODES tagged " << tag << ": no severity";
      continue;
    }
    kind.id = unescaped(kind.id);
    kind.summary = unescaped(summary);
    kinds.push_back(kind);
  }
  return kinds;
}

TEST(AmcheckManual, ListsEveryFindingCodeAsTheTableHasIt) {
  const std::string page = manualPage();
  ASSERT_NE(page.find(".TH AMCHECK 1"), std::string::npos) << "man/amcheck.1 not read";
  std::map<std::string, ListedKind> listed;
  std::vector<std::string> listedOrder;
  for (const ListedKind& kind : listedKinds(page)) {
    EXPECT_TRUE(listed.emplace(kind.id, kind).second) << kind.id << " is listed twice";
    listedOrder.push_back(kind.id);
  }
  std::vector<std::string> tableOrder;
  for (const integrity::FindingKind& kind : integrity::findingKinds()) {
    const ListedKind entry{std::string(kind.id),
                           std::string(integrity::severityName(kind.severity)), kind.repairable,
                           std::string(kind.summary)};
    tableOrder.push_back(entry.id);
    const auto found = listed.find(entry.id);
    if (found == listed.end()) {
      ADD_FAILURE() << entry.id << " is in the table of finding kinds, not in amcheck(1)";
      continue;
    }
    EXPECT_EQ(found->second, entry) << "amcheck(1) against the table";
    listed.erase(found);
  }
  for (const auto& [id, kind] : listed) {
    ADD_FAILURE() << id << " is in amcheck(1), not in the table of finding kinds";
  }
  EXPECT_EQ(listedOrder, tableOrder) << "amcheck(1) lists the kinds in the table's order";
}

}  // namespace
}  // namespace amorada
