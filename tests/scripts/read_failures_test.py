#!/usr/bin/env python3
"""Files the process fails to read are never taken for files that are not
there, end to end.

    read_failures_test.py VORN_BINARY

- `build` with too few file descriptors fails, naming a file or folder of
  the project, and leaves the manifest saved before it as it was, byte for
  byte: it never saves a manifest that lacks the files it could not open.
- The column commands, run by a user who may not enter target/compiled,
  fail with the system's message instead of reporting a trace that stops at
  once or a column that nothing uses. Root may enter any folder, so as root
  the commands run as the user nobody.
"""

import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
VORN = None  # set from the command line

# The scan reads with every thread of an eight-core machine from 4,096 files
# on; with one descriptor to spare, two threads opening files at once run out.
MODELS = 4200


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def flat_project(folder):
    """A project whose files all lie in its own folder: the walk lists one
    folder and needs one descriptor, the scan opens thousands of files."""
    write(os.path.join(folder, "tarq_project.yml"), "name: flat\n")
    for i in range(MODELS):
        ref = f"{{{{ ref('m{i - 1:05d}') }}}}" if i else "raw"
        write(os.path.join(folder, f"m{i:05d}.sql"), f"select id from {ref}\n")
    write(os.path.join(folder, "schema.yml"), "models:\n  - name: m00000\n")
    write(os.path.join(folder, "macros_util.sql"), "{% macro util() %}1{% endmacro %}\n")
    write(os.path.join(folder, "tests_check.sql"), "select * from {{ ref('m00000') }}\n")


def limit_descriptors(count):
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))

    return limit


def run(args, preexec_fn=None):
    return subprocess.run(
        [VORN] + args,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        close_fds=True,
        preexec_fn=preexec_fn,
        env=dict(os.environ, NO_COLOR="1"),
    )


class BuildOutOfDescriptors(unittest.TestCase):
    def setUp(self):
        if (os.cpu_count() or 1) < 2:
            self.skipTest("one processor: the scan reads one file at a time")
        if os.environ.get("VORN_SANITIZED"):
            self.skipTest("the sanitizers' own checks need descriptors beyond the limit")
        self.tmp = tempfile.mkdtemp(prefix="vorn-readfail-")
        self.project = os.path.join(self.tmp, "flat")
        flat_project(self.project)

    def tearDown(self):
        if hasattr(self, "tmp"):
            shutil.rmtree(self.tmp)

    def test_the_old_manifest_stays_and_the_error_names_the_file(self):
        built = run(["-p", self.project, "build"])
        self.assertEqual(built.returncode, 0, built.stderr)
        self.assertIn(f"Models: {MODELS}\n", built.stdout.decode())
        manifest = os.path.join(self.project, "target", "vorn_manifest.json")
        with open(manifest, "rb") as f:
            saved = f.read()

        # Standard input, output and error, and one descriptor to spare.
        failed = run(["-p", self.project, "build"], limit_descriptors(4))
        stderr = failed.stderr.decode()
        self.assertEqual(failed.returncode, 1, stderr)
        found = re.fullmatch(
            r"Error: IO error for operation on (.+): Too many open files \(os error 24\)\n",
            stderr,
        )
        self.assertIsNotNone(found, stderr)
        self.assertTrue(os.path.exists(found.group(1)), found.group(1))
        self.assertTrue(found.group(1).startswith(self.project + "/"), found.group(1))
        self.assertNotIn("Manifest saved", failed.stdout.decode())
        with open(manifest, "rb") as f:
            self.assertEqual(f.read(), saved)
        self.assertEqual(os.listdir(os.path.join(self.project, "target")), ["vorn_manifest.json"])


def other_user():
    """A way to run the binary as a user that the folder's mode bars: nobody
    when run as root, this user otherwise."""
    if os.geteuid() != 0:
        return None, None
    try:
        import pwd

        nobody = pwd.getpwnam("nobody")
    except (ImportError, KeyError):
        return None, "no user nobody to run as"

    def become_nobody():
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)

    return become_nobody, None


class ColumnsWithoutAccess(unittest.TestCase):
    def setUp(self):
        self.become, reason = other_user()
        if reason:
            self.skipTest(reason)
        self.tmp = tempfile.mkdtemp(prefix="vorn-readfail-")
        os.chmod(self.tmp, 0o755)
        self.project = os.path.join(self.tmp, "shop")
        shutil.copytree(os.path.join(ROOT, "examples", "shop"), self.project, symlinks=True)
        built = run(["-p", self.project, "build"])
        self.assertEqual(built.returncode, 0, built.stderr)
        self.compiled = os.path.join(self.project, "target", "compiled")

    def tearDown(self):
        if hasattr(self, "compiled"):
            os.chmod(self.compiled, 0o755)
        if hasattr(self, "tmp"):
            shutil.rmtree(self.tmp)

    def columns(self, *args):
        try:
            result = run(["-p", self.project, "columns"] + list(args), self.become)
        except PermissionError as e:
            self.skipTest(f"the binary cannot be run as another user: {e}")
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def test_an_unreadable_compiled_folder_is_an_error(self):
        trace = ("trace", "revenue", "-m", "revenue_daily")
        impact = ("impact", "customer_id", "-m", "stg_customers")
        # With access, the user sees the whole trace and the users.
        status, stdout, stderr = self.columns(*trace)
        if status != 0 and "Permission denied" in stderr:
            self.skipTest(f"the other user may not read the project: {stderr}")
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stdout.count("Model: "), 4, stdout)
        status, stdout, stderr = self.columns(*impact)
        self.assertEqual(status, 0, stderr)
        self.assertIn("downstream models use this column", stdout)

        os.chmod(self.compiled, 0)
        for args in (trace, impact):
            status, stdout, stderr = self.columns(*args)
            self.assertEqual(status, 1, stdout)
            self.assertEqual(stderr, "Error: Permission denied (os error 13)\n")
            self.assertNotIn("Model: ", stdout)
            self.assertNotIn("is not used in any downstream models", stdout)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: read_failures_test.py VORN_BINARY")
    VORN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
