"""HACKING.md true to the code: every name it gives in backticks that looks like a code name (a
function, type, constant or unit such as `keepBackup`, `RunState`, `backups`, `shared/run_lock`,
`failOperation(n, errno)`, `FileError::isLockConflict()`) must be found in the sources: an
identifier as a word of their code (comments and texts left out, so that a name left behind in
a comment after a rename does not count), a unit as a file's stem, a path as a file or folder of
the repository. What is written in backticks but is no code name is either told apart by its
form (commands and options, with a space or a leading - or /; a setting with =) or listed below.

Run: python3 tests/hacking_test.py --source .   (exit status 0 when every name is found)"""

import argparse
import fnmatch
import os
import re
import sys

# Where the code is: the programs' folders, the tests, the tools, the fuzz targets and the
# benchmarks, and the build files.
SOURCE_FOLDERS = ("door", "amaint", "amcheck", "shared", "index_conversion",
                  "database_conversion", "tools", "tests", "fuzz", "bench", "cmake")
SOURCE_FILES = ("CMakeLists.txt", "Makefile")
CODE_SUFFIXES = (".cpp", ".h", ".c", ".py", ".cmake", ".sh", ".txt")

# Backticked words of HACKING.md that are not code names, and why.
NOT_CODE = {
    # the door's files and folders, and the texts of its screens
    "AMAST.DAT", "AMAINT.PND", "AMBACKUP",
    # environment variables
    "AMORADA_BACKUPS", "FUZZ_SECONDS",
    # what the build and the package build make, outside the repository
    "build/demo", "build/fuzz/findings/", "build/mutants", "build/lint",
    "../amorada-maintenance_1.3.0_amd64.deb",
    "../amorada-maintenance-dbgsym_1.3.0_amd64.deb", ".buildinfo", ".changes",
    # commands, and a placeholder of the report's escapes
    "grep", "cc", "..", "\\xNN",
    # the label of the slow tests, the two severities of amcheck's findings
    "slow", "damage", "notice",
    # clang-tidy's groups of checks that .clang-tidy turns on
    "bugprone-*", "performance-*",
}

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def spans(text):
    """The backticked spans of a Markdown text, fenced code blocks left out."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.findall(r"`([^`\n]+)`", text)


def is_command_or_setting(span):
    """Commands and options (a space outside parentheses, a leading - or /), settings (=)."""
    outside = re.sub(r"\([^()]*\)", "", re.sub(r"\([^()]*\)", "", span))
    return " " in outside or span.startswith(("-", "/")) or "=" in span


def is_path(span):
    return ("/" in span or "*" in span
            or re.fullmatch(r"[\w.<>-]+\.(cpp|h|c|py|md|json|cmake|1)", span) is not None)


def names_in(span):
    """The identifiers a span names: each that stands alone, is qualified (A::b) or is called
    (f(...)); the arguments of a call are not names."""
    names, depth = [], 0
    for token in re.finditer(r"[A-Za-z_][A-Za-z0-9_]*|[()]", span):
        if token.group() == "(":
            depth += 1
        elif token.group() == ")":
            depth -= 1
        else:
            called = span[token.end():token.end() + 1] == "("
            if depth == 0 or called:
                names.append(token.group())
    return names


def code_without_comments(path, text):
    """The code of a source file: comments, strings and docstrings left out, so that only code
    counts (a string may hold an operation's name, `"link"`: those are kept as words too)."""
    if path.endswith(".py"):
        text = re.sub(r'"""(?:.|\n)*?"""', "", text)
        text = re.sub(r"#[^\n]*", "", text)
        return text
    if path.endswith((".txt", ".cmake")) or os.path.basename(path) == "Makefile":
        return re.sub(r"#[^\n]*", "", text)
    text = re.sub(r"/\*(?:.|\n)*?\*/", "", text)
    # Line comments, but not // inside a string.
    return re.sub(r'^((?:[^"\n/]|"(?:\\.|[^"\\\n])*"|/(?!/))*)//[^\n]*', r"\1", text,
                  flags=re.M)


def source_words_and_stems(root):
    words, stems = set(), set()
    paths = [os.path.join(root, name) for name in SOURCE_FILES]
    for folder in SOURCE_FOLDERS:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            paths += [os.path.join(directory, name) for name in files]
    for path in paths:
        stems.add(os.path.basename(path).split(".")[0])
        if not path.endswith(CODE_SUFFIXES) and os.path.basename(path) != "Makefile":
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            words.update(IDENTIFIER.findall(code_without_comments(path, f.read())))
    return words, stems


def repository_paths(root):
    """Every file and folder of the repository (the builds left out: build/, and obj-*/ of the
    package build), relative to its root; folders with a trailing /."""
    found = set()
    for directory, folders, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        if relative == ".":
            folders[:] = [f for f in folders
                          if f not in ("build", ".git") and not f.startswith("obj-")]
            relative = ""
        for name in folders:
            found.add(os.path.join(relative, name) + "/")
        for name in files:
            found.add(os.path.join(relative, name))
    return found


def path_found(span, paths):
    """A path as HACKING gives it: whole (`shared/run_lock.h`), a folder (`tests/e2e/`), a unit
    without its suffix (`shared/run_lock`) or with any (`purge_rules.*`), a pattern
    (`tests/<module>_test.cpp`, `legacy_*`), or a file name anywhere (`console.cpp`)."""
    pattern = re.sub(r"<[^>]*>", "*", span)
    candidates = [pattern, pattern + ".*"] if not pattern.endswith("/") else [pattern]
    for candidate in candidates:
        if "/" not in candidate.rstrip("/"):
            candidate = "*" + candidate if candidate.endswith("/") else "*/" + candidate
            if any(fnmatch.fnmatch("/" + p, "*/" + candidate.lstrip("*/")) for p in paths):
                return True
        elif any(fnmatch.fnmatch(p, candidate) for p in paths):
            return True
    return False


def missing_names(root):
    with open(os.path.join(root, "HACKING.md"), encoding="utf-8") as f:
        text = f.read()
    words, stems = source_words_and_stems(root)
    paths = repository_paths(root)
    missing = []
    for span in dict.fromkeys(spans(text)):
        if span in NOT_CODE or is_command_or_setting(span):
            continue
        if is_path(span):
            if not path_found(span, paths):
                missing.append(f"{span}: no such file or folder")
            continue
        for name in names_in(span):
            if name not in words and name not in stems:
                missing.append(f"{span}: {name} is in no source" if name != span
                               else f"{span}: in no source")
    return missing


def self_check():
    """The rules above, on names made up for the purpose: what must be found and what not."""
    assert names_in("failOperation(n, errno)") == ["failOperation"]
    assert names_in("enterDoorFolder(planRunHere(...))") == ["enterDoorFolder", "planRunHere"]
    assert names_in("FileError::isLockConflict()") == ["FileError", "isLockConflict"]
    assert names_in("Console&") == ["Console"]
    assert is_command_or_setting("make test") and is_command_or_setting("--help")
    assert is_command_or_setting("DEB_BUILD_OPTIONS=nocheck")
    assert not is_command_or_setting('failEveryOperationNamed("link", errno)')
    assert is_path("shared/run_lock") and is_path("purge_rules.*") and is_path("legacy_*")
    assert is_path("console.cpp") and not is_path("backups") and not is_path("AMAST.DAT")
    paths = {"shared/", "shared/run_lock.h", "tests/", "tests/e2e/", "tests/e2e/test_a.py",
             "tests/user_purge_test.cpp"}
    for found in ("shared/run_lock", "shared/run_lock.h", "tests/e2e/", "run_lock.h",
                  "test_a.py", "tests/<module>_test.cpp", "run_lock.*", "run_*", "shared/"):
        assert path_found(found, paths), found
    for lost in ("shared/run_locks", "tests/e2e/test_b.py", "lock.h", "docs/", "run_lock.cpp"):
        assert not path_found(lost, paths), lost
    code = code_without_comments("a.cpp", '// oldName\nint newName(); /* gone */ f("x//y");\n')
    assert "oldName" not in code and "gone" not in code and "newName" in code, code


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the repository's top folder")
    root = parser.parse_args().source
    self_check()
    missing = missing_names(root)
    for line in missing:
        print("HACKING.md names " + line)
    if missing:
        print(f"FAIL: {len(missing)} names of HACKING.md are not in the sources; rename them "
              "there, or list a word that is no code name in tests/hacking_test.py")
        return 1
    print("every code name of HACKING.md is in the sources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
