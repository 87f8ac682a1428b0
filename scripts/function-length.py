#!/usr/bin/env python3
"""Fails when a function of the library or the platform is longer than 100 lines.

A function here is a brace block whose head ends with a parameter list (and qualifiers such as
const, noexcept or a trailing return type), outside control statements; lambdas count as
functions of their own and inside the function that holds them. Comments and literals are blanked
first, so their braces do not count.
Usage: scripts/function-length.py [--limit N] [FILE...]   (default: the library's and the
platform's sources, as git lists them)
"""
import re
import subprocess
import sys

LIMIT = 100
FOLDERS = ["module", "ini", "log", "timer", "thread", "util", "include", "platform"]
HEAD = re.compile(r"\)\s*(const|noexcept|override|final|mutable|->\s*[\w:<>*&, ]+|\s)*$")
CONTROL = re.compile(r"(if|for|while|switch|catch|else)\b")


def blank(text):
    """The text with comments and string and character literals blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i) + 2
        elif text.startswith('R"', i):
            delimiter = re.match(r'R"([^(]*)\(', text[i:]).group(1)
            j = text.find(")" + delimiter + '"', i) + len(delimiter) + 2
        elif text[i] == '"' or (text[i] == "'" and not (i > 0 and text[i - 1].isalnum())):
            quote, j = text[i], i + 1
            while j < n and text[j] != quote:
                j += 2 if text[j] == "\\" else 1
            j += 1
        else:
            out.append(text[i])
            i += 1
            continue
        out.append(re.sub(r"[^\n]", " ", text[i:j]))
        i = j
    return "".join(out)


def long_functions(path, limit):
    text = blank(open(path, encoding="utf-8").read())
    open_blocks = []
    for match in re.finditer(r"[{}]", text):
        if match.group() == "{":
            start = match.start() - 1
            while start >= 0 and text[start] not in ";{}":
                start -= 1
            head = text[start + 1 : match.start()].strip()
            last_line = head.split("\n")[-1].strip()
            is_function = bool(HEAD.search(head)) and not CONTROL.match(last_line)
            open_blocks.append((match.start(), is_function, head, text.count("\n", 0, start + 1) + 1))
        elif open_blocks:
            begin, is_function, head, line = open_blocks.pop()
            lines = text.count("\n", begin, match.start()) + 1
            if is_function and lines > limit:
                yield line, lines, re.sub(r"\s+", " ", head)[-80:]


def main(args):
    limit = LIMIT
    if args[:1] == ["--limit"]:
        limit, args = int(args[1]), args[2:]
    files = args or [
        f
        for f in subprocess.run(["git", "ls-files", *FOLDERS], capture_output=True, text=True,
                                check=True).stdout.split()
        if f.endswith((".cpp", ".h"))
    ]
    found = 0
    for path in files:
        for line, lines, head in long_functions(path, limit):
            print(f"{path}:{line}: {lines} lines, more than {limit}: {head}", file=sys.stderr)
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
