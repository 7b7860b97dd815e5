#!/usr/bin/env python3
"""Runs one golden case against the built vorn binary.

    run_case.py VORN_BINARY REPO_ROOT CASE_FILE

A case file (UTF-8):

    # comment
    before: -p {fixtures}/shop build     (optional, repeatable)
    args: -p {fixtures}/shop list --stats
    env: NO_COLOR=1 KEY= -UNSET         (optional)
    cwd: {repo}                          (optional; default {tmp})
    stdin: closed                        (optional)
    stdout: closed | closed-pipe | full  (optional)
    stderr: closed | closed-pipe | full  (optional)
    status: 0
    mask: regex => replacement           (optional, repeatable)
    --- stdout
    ...
    --- stderr
    ...
    --- end

A "before:" line runs the binary once with its arguments, in the case's
environment and folder, ahead of "args:"; its output is not compared, and a
status other than 0 fails the case.

Placeholders in before, args, env and cwd: {repo}, {fixtures}, {examples}, {tmp},
{bin}, {path} (the harness's PATH). {fixtures} and {examples} are fresh copies (symbolic links kept) made
inside the case's temp folder, so a case may write into them.

A section ends at the next "--- stdout", "--- stderr" or "--- end" line. A
last line "\\ no newline" means the text has no final line break.

"closed" starts the binary with that descriptor closed; "closed-pipe" gives
it a pipe whose reading end is already closed, so every write fails; "full"
gives it /dev/full, where every write fails for want of space. A case that
asks for /dev/full on a system without one is skipped.

Output is compared as bytes, after every occurrence of the temp folder path
is replaced by {tmp} and then the masks are applied in order.

VORN_GOLDEN_UPDATE=1 rewrites the status and the expected sections from the
actual output instead of comparing.

Exit status: 0 pass (or updated), 1 mismatch, 2 a broken case file or
harness problem, 77 skipped.
"""

import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 60
SKIPPED = 77
FULL_DEVICE = "/dev/full"
NO_NEWLINE = "\\ no newline"
SECTION_MARKERS = ("--- stdout", "--- stderr", "--- end")
# Sanitizer settings reach the binary so that an instrumented build behaves
# under the harness as it does under ctest.
PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


class CaseError(Exception):
    pass


class CaseSkipped(Exception):
    pass


class Case:
    def __init__(self):
        self.header_lines = []  # verbatim, for rewriting
        self.args = None
        self.before = []  # argument lists run first, in order
        self.env_words = []
        self.cwd = None
        self.status = None
        self.masks = []  # (compiled bytes regex, bytes replacement, source line)
        self.streams = {}  # "stdin"/"stdout"/"stderr" -> mode
        self.expected = {}  # "stdout"/"stderr" -> bytes


def split_words(text, what):
    """Splits on blanks; single quotes keep blanks and may give ''."""
    words = []
    current = None
    i = 0
    while i < len(text):
        c = text[i]
        if c in " \t":
            if current is not None:
                words.append(current)
                current = None
            i += 1
        elif c == "'":
            end = text.find("'", i + 1)
            if end < 0:
                raise CaseError(f"unterminated quote in {what}: {text}")
            current = (current or "") + text[i + 1 : end]
            i = end + 1
        else:
            current = (current or "") + c
            i += 1
    if current is not None:
        words.append(current)
    return words


def section_text(lines):
    if lines and lines[-1] == NO_NEWLINE:
        return "\n".join(lines[:-1])
    if not lines:
        return ""
    return "\n".join(lines) + "\n"


def parse_case(path):
    with open(path, "rb") as f:
        raw = f.read()
    # Output may hold bytes that are not UTF-8; such bytes round-trip through
    # the file unchanged.
    text = raw.decode("utf-8", errors="surrogateescape")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    case = Case()
    i = 0
    while i < len(lines) and lines[i] not in SECTION_MARKERS:
        line = lines[i]
        case.header_lines.append(line)
        i += 1
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        key, sep, value = line.partition(":")
        if not sep:
            raise CaseError(f"line {i}: expected 'key: value', got: {line}")
        key = key.strip()
        value = value.strip()
        if key == "before":
            case.before.append(split_words(value, "before"))
        elif key == "args":
            case.args = split_words(value, "args")
        elif key == "env":
            case.env_words += split_words(value, "env")
        elif key == "cwd":
            case.cwd = value
        elif key == "status":
            try:
                case.status = int(value)
            except ValueError:
                raise CaseError(f"line {i}: status is not a number: {value}")
        elif key == "mask":
            pattern, arrow, replacement = value.partition(" => ")
            if not arrow:
                raise CaseError(f"line {i}: mask needs 'regex => replacement'")
            try:
                regex = re.compile(pattern.encode("utf-8", "surrogateescape"))
            except re.error as e:
                raise CaseError(f"line {i}: bad mask regex: {e}")
            case.masks.append((regex, replacement.encode("utf-8", "surrogateescape")))
        elif key in ("stdin", "stdout", "stderr"):
            allowed = ("closed",) if key == "stdin" else ("closed", "closed-pipe", "full")
            if value not in allowed:
                raise CaseError(f"line {i}: {key} must be one of {', '.join(allowed)}")
            case.streams[key] = value
        else:
            raise CaseError(f"line {i}: unknown key '{key}'")
    if case.args is None:
        raise CaseError("missing 'args:' line")
    if case.status is None:
        raise CaseError("missing 'status:' line")

    expected_order = ["--- stdout", "--- stderr", "--- end"]
    for marker in expected_order:
        if i >= len(lines) or lines[i] != marker:
            found = lines[i] if i < len(lines) else "end of file"
            raise CaseError(f"line {i + 1}: expected '{marker}', found: {found}")
        i += 1
        if marker == "--- end":
            break
        body = []
        while i < len(lines) and lines[i] not in SECTION_MARKERS:
            body.append(lines[i])
            i += 1
        case.expected[marker[4:]] = section_text(body).encode("utf-8", "surrogateescape")
    if any(line.strip() for line in lines[i:]):
        raise CaseError("text after '--- end'")
    return case


def copy_tree(src, dst):
    # Bytes paths: fixture file names need not be valid UTF-8.
    src_b = os.fsencode(src)
    if os.path.isdir(src_b):
        shutil.copytree(src_b, os.fsencode(dst), symlinks=True)


def substitute(text, places):
    for name, value in places.items():
        text = text.replace("{" + name + "}", value)
    return text


def build_env(case, places):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.path.join(places["tmp"], "home"),
        "LANG": "C.UTF-8",
    }
    for key in PASSED_THROUGH:
        if key in os.environ:
            env[key] = os.environ[key]
    for word in case.env_words:
        word = substitute(word, places)
        if word.startswith("-"):
            env.pop(word[1:], None)
            continue
        key, sep, value = word.partition("=")
        if not sep or not key:
            raise CaseError(f"env word must be KEY=VALUE or -KEY: {word}")
        env[key] = value
    return env


def run(case, binary, repo):
    tmp = tempfile.mkdtemp(prefix="vorn-golden-")
    try:
        places = {
            "repo": repo,
            "fixtures": os.path.join(tmp, "fixtures"),
            "examples": os.path.join(tmp, "examples"),
            "tmp": tmp,
            "bin": os.path.dirname(binary),
            # The harness's own search path, so a case can put a folder in
            # front of it: env: PATH={repo}/tests/fake:{path}
            "path": os.environ.get("PATH", "/usr/bin:/bin"),
        }
        used = " ".join(case.args + sum(case.before, []) + case.env_words + [case.cwd or ""])
        # Copied only when the case names them; a missing source folder is
        # left missing.
        for name, source in (("fixtures", ("tests", "fixtures")), ("examples", ("examples",))):
            if "{" + name + "}" in used:
                copy_tree(os.path.join(repo, *source), places[name])

        argv = [binary] + [substitute(a, places) for a in case.args]
        env = build_env(case, places)
        cwd = substitute(case.cwd, places) if case.cwd else tmp
        for words in case.before:
            first = [binary] + [substitute(a, places) for a in words]
            try:
                done = subprocess.run(first, stdin=subprocess.DEVNULL, capture_output=True, env=env, cwd=cwd,
                                      timeout=TIMEOUT_SECONDS)
            except subprocess.TimeoutExpired:
                raise CaseError(f"timed out after {TIMEOUT_SECONDS} s: {first}")
            if done.returncode != 0:
                raise CaseError(f"before: {first} ended with status {done.returncode}:\n"
                                + (done.stdout + done.stderr).decode("utf-8", errors="backslashreplace"))

        closed = [fd for fd, name in enumerate(("stdin", "stdout", "stderr")) if case.streams.get(name) == "closed"]
        spawn = {}
        handed_over = []
        for fd, name in ((1, "stdout"), (2, "stderr")):
            if case.streams.get(name) == "closed-pipe":
                r, w = os.pipe()
                os.close(r)
                handed_over.append(w)
                spawn[name] = w
            elif case.streams.get(name) == "full":
                if not os.path.exists(FULL_DEVICE):
                    raise CaseSkipped(f"{FULL_DEVICE} is missing")
                w = os.open(FULL_DEVICE, os.O_WRONLY)
                handed_over.append(w)
                spawn[name] = w
            elif name in spawn or fd in closed:
                spawn[name] = subprocess.DEVNULL  # closed in the child below
            else:
                spawn[name] = subprocess.PIPE

        def close_in_child():
            for fd in closed:
                os.close(fd)

        try:
            proc = subprocess.Popen(
                argv,
                stdin=subprocess.DEVNULL,
                stdout=spawn["stdout"],
                stderr=spawn["stderr"],
                env=env,
                cwd=cwd,
                preexec_fn=close_in_child if closed else None,
            )
        finally:
            for w in handed_over:
                os.close(w)
        try:
            out, err = proc.communicate(timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise CaseError(f"timed out after {TIMEOUT_SECONDS} s: {argv}")
        actual = {"stdout": out or b"", "stderr": err or b""}

        tmp_forms = sorted({tmp, os.path.realpath(tmp)}, key=len, reverse=True)
        for name in actual:
            data = actual[name]
            for form in tmp_forms:
                data = data.replace(os.fsencode(form), b"{tmp}")
            for regex, replacement in case.masks:
                data = regex.sub(replacement, data)
            actual[name] = data
        return argv, proc.returncode, actual
    finally:
        shutil.rmtree(os.fsencode(tmp), ignore_errors=True)


def show_lines(data):
    text = data.decode("utf-8", errors="backslashreplace")
    lines = text.splitlines(keepends=True)
    if lines and not lines[-1].endswith("\n"):
        lines[-1] += "\n" + NO_NEWLINE + "\n"
    return lines


def describe_status(code):
    if code < 0:
        return f"killed by signal {-code}"
    return str(code)


def section_lines(data):
    text = data.decode("utf-8", errors="surrogateescape")
    if not text:
        return []
    if text.endswith("\n"):
        return text[:-1].split("\n")
    return text.split("\n") + [NO_NEWLINE]


def rewrite(path, case, status, actual):
    out = []
    for line in case.header_lines:
        if line.partition(":")[0].strip() == "status":
            line = f"status: {status}"
        out.append(line)
    out.append("--- stdout")
    out += section_lines(actual["stdout"])
    out.append("--- stderr")
    out += section_lines(actual["stderr"])
    out.append("--- end")
    with open(path, "wb") as f:
        f.write(("\n".join(out) + "\n").encode("utf-8", "surrogateescape"))


def main():
    if len(sys.argv) != 4:
        print("usage: run_case.py VORN_BINARY REPO_ROOT CASE_FILE", file=sys.stderr)
        return 2
    binary, repo, path = (os.path.abspath(a) for a in sys.argv[1:])
    try:
        case = parse_case(path)
        if not os.access(binary, os.X_OK):
            raise CaseError(f"not an executable: {binary}")
        argv, status, actual = run(case, binary, repo)
    except CaseError as e:
        print(f"{path}: {e}", file=sys.stderr)
        return 2
    except CaseSkipped as e:
        print(f"{path}: skipped: {e}")
        return SKIPPED

    if os.environ.get("VORN_GOLDEN_UPDATE") == "1":
        rewrite(path, case, status, actual)
        print(f"updated {path}")
        return 0

    failed = False
    report = []
    if status != case.status:
        failed = True
        report.append(f"status: expected {case.status}, got {describe_status(status)}\n")
    for name in ("stdout", "stderr"):
        if actual[name] != case.expected[name]:
            failed = True
            diff = difflib.unified_diff(
                show_lines(case.expected[name]),
                show_lines(actual[name]),
                fromfile=f"expected {name}",
                tofile=f"actual {name}",
            )
            report.append("".join(diff))
    if failed:
        print(f"FAIL {path}")
        print("command: " + " ".join(repr(a) if (" " in a or not a) else a for a in argv))
        for part in report:
            sys.stdout.write(part)
        print("(VORN_GOLDEN_UPDATE=1 rewrites the expected sections from the actual output)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
