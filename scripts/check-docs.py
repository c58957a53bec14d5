#!/usr/bin/python3
"""Checks that the command lines and Python snippets shown in the documentation still work.

    scripts/check-docs.py                 the checks that need no build (test.sh's format stage)
    scripts/check-docs.py --build build   also runs them against the programs of a build (the
                                          CTest test docs.commands)

The documents are README.md, CONTRIBUTING.md, ARCHITECTURE.md and docs/*.md (those that exist).
A command line is a line of a code block: in a block with prompts ("$ ", "host1$ "), the lines
after a prompt, the rest being what the command printed; in a block without prompts, every line
that begins with a command this script knows. So is a `velbrin-scan ...` or `python3 -m
velbrin.dask ...` in running text. Python is a ```python block or a ">>> " session.

Without a build:
- a script of the repository (./run.sh, bench/run.sh, fuzz/run-fuzz.sh...) exists, is executable,
  and names in its own text every option the line gives it;
- every -DVELBRIN_... of a cmake line is a cache variable of the build;
- every option of a velbrin line is in man velbrin;
- every Python snippet and `python3 -c` program compiles;
- the man pages and the bash completion name every format of the --formats table;
- every picture a document shows, and every file of the repository it names in backticks
  (`src/...`, `bench/...`), exists; a relative link to a file that does not exist is named (a
  warning: documents may link to one that another change brings).
With --build, also:
- every velbrin-scan line (and the velbrin-scan options of a `python3 -m velbrin.dask` line) runs
  in a scratch folder, with HOME, the cache folder and every absolute or ~ path it names there
  (made as empty folders): a usage error ("Try 'velbrin-scan --help'"), a crash or a hang fails;
- every `python3 -c` line runs there with the package of the build, and must succeed;
- every Python snippet's imports of velbrin import (other modules only where installed).
"""

import argparse
import ast
import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The commands a line without a prompt may begin with, and so be taken for a command line.
KNOWN = ("velbrin-scan", "velbrin", "python3", "cmake", "ctest", "cpack", "apt-get", "PYTHONPATH=",
         "./run.sh", "./test.sh", "bench/", "fuzz/", "scripts/", "build/", "build-fuzz/",
         "build-scan/", "export ", "dask ", "cd ", "cp ", "echo ", "man ", "~/")
PROMPT = re.compile(r"^(?:[A-Za-z0-9_-]*\$ )(.*)$")
USAGE_ERROR = "Try 'velbrin-scan --help'"
# A command in running text, in backticks.
INLINE_COMMAND = re.compile(r"(?<!`)`((?:velbrin-scan|python3 -m velbrin\.dask) [^`\n]+)`")
# A file or folder of the repository named in backticks: `src/core/check/scan.h`, `bench/`.
REPOSITORY_PATH = re.compile(r"`((?:src|tests|bench|fuzz|scripts|man|python|cmake|completion|data)"
                             r"/[A-Za-z0-9_./-]*)`")


class Line:
    """One command line or snippet, with where it was found."""

    def __init__(self, doc, number, text):
        self.doc = doc
        self.number = number
        self.text = text

    def where(self):
        return "%s:%d" % (os.path.relpath(self.doc, ROOT), self.number)


def documents():
    names = ["README.md", "CONTRIBUTING.md", "ARCHITECTURE.md"]
    paths = [os.path.join(ROOT, name) for name in names]
    paths += sorted(glob.glob(os.path.join(ROOT, "docs", "**", "*.md"), recursive=True))
    return [path for path in paths if os.path.isfile(path)]


def code_blocks(path):
    """(language, [(line number, text)]) for every fenced or indented code block of a document."""
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks = []
    i = 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^(\s*)```+\s*([A-Za-z0-9_+-]*)", line)
        if fence:
            language = fence.group(2).lower()
            body = []
            i += 1
            while i < len(lines) and not re.match(r"^\s*```", lines[i]):
                body.append((i + 1, lines[i]))
                i += 1
            blocks.append((language, body))
            i += 1
            previous_blank = False
            continue
        if previous_blank and line.startswith("    ") and line.strip():
            body = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                if lines[i].strip():
                    body.append((i + 1, lines[i][4:]))
                elif i + 1 < len(lines) and not lines[i + 1].startswith("    "):
                    break
                i += 1
            blocks.append(("", body))
            previous_blank = False
            continue
        previous_blank = not line.strip()
        i += 1
    return blocks


def gather():
    """The shell lines (each a list, in its block's order), Python snippets and pictures."""
    shell, python, pictures, links, paths = [], [], [], [], []
    for doc in documents():
        text = open(doc, encoding="utf-8").read()
        for match in re.finditer(REPOSITORY_PATH, text):
            number = text.count("\n", 0, match.start()) + 1
            paths.append(Line(doc, number, match.group(1).rstrip("/")))
        for match in re.finditer(r"(!?)\[[^\]]*\]\(([^)\s]+)\)", text):
            number = text.count("\n", 0, match.start()) + 1
            (pictures if match.group(1) else links).append(Line(doc, number, match.group(2)))
        # A command in running text: `velbrin-scan --strict`.
        for match in re.finditer(INLINE_COMMAND, text):
            shell.append([Line(doc, text.count("\n", 0, match.start()) + 1, match.group(1))])
        for language, body in code_blocks(doc):
            if language == "python":
                python.append(Line(doc, body[0][0] if body else 0, "\n".join(t for _, t in body)))
                continue
            if language not in ("", "sh", "shell", "bash", "console"):
                continue
            session = [(n, t[4:]) for n, t in body if t.startswith(">>> ") or t.startswith("... ")]
            if session:
                python.append(Line(doc, session[0][0], "\n".join(t for _, t in session)))
            prompted = any(PROMPT.match(t) for _, t in body)
            block = []
            continued = False
            for number, line in body:
                match = PROMPT.match(line)
                if continued:
                    block[-1].text = block[-1].text[:-1] + " " + line.strip()
                elif match:
                    block.append(Line(doc, number, match.group(1)))
                elif not prompted and line.strip().startswith(KNOWN):
                    block.append(Line(doc, number, line.strip()))
                else:
                    continue
                continued = block[-1].text.endswith("\\")
            if block:
                shell.append(block)
    return shell, python, pictures, links, paths


def simple_commands(text):
    """The simple commands of a line, each a list of words without redirections: a comment,
    pipes, ';' and '&&' split."""
    lexer = shlex.shlex(text, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    lexer.commenters = "#"
    try:
        words = list(lexer)
    except ValueError:
        return None
    commands, current = [], []
    skip_next = False
    for word in words:
        if skip_next:
            skip_next = False
            continue
        if word in ("|", "||", "&&", ";", "&"):
            if current:
                commands.append(current)
            current = []
        elif word in (">", ">>", "<", "2>", "2>&1"):
            skip_next = word != "2>&1"
        else:
            current.append(word)
    if current:
        commands.append(current)
    return commands


def split_environment(words):
    environment = {}
    while words and re.match(r"^[A-Z_][A-Z0-9_]*=", words[0]):
        name, _, value = words[0].partition("=")
        environment[name] = value
        words = words[1:]
    return environment, words


def anchors(path):
    """The anchors of a document's headings, as GitHub makes them."""
    found = set()
    for heading in re.findall(r"^#+\s+(.*?)\s*$", open(path, encoding="utf-8").read(), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        found.add(slug)
    return found


def cmake_variables():
    names = set()
    cmake_files = glob.glob(os.path.join(ROOT, "cmake", "*.cmake"))
    for path in [os.path.join(ROOT, "CMakeLists.txt")] + cmake_files:
        text = open(path, encoding="utf-8").read()
        names.update(re.findall(r"option\(\s*(VELBRIN_[A-Z0-9_]+)", text))
        names.update(re.findall(r"set\(\s*(VELBRIN_[A-Z0-9_]+)[^)]*\bCACHE\b", text))
    return names


def content_formats():
    """The names of the --formats table (kContentFormats, wherever the core keeps it)."""
    for path in sorted(glob.glob(os.path.join(ROOT, "src", "core", "**", "*.cpp"), recursive=True)):
        text = open(path, encoding="utf-8").read()
        table = re.search(r"kContentFormats\[\]\s*=\s*\{(.*?)\n\};", text, re.S)
        if table:
            return re.findall(r'^\s*\{"([a-z0-9]+)",', table.group(1), re.M)
    return []


class Checker:
    def __init__(self, build, verbose):
        self.build = os.path.abspath(build) if build else None
        self.verbose = verbose
        self.failures = []
        self.warnings = []
        self.ran = 0
        self.scratch = None
        self.paths = []

    def fail(self, line, message):
        self.failures.append("%s: %s\n    %s" % (line.where(), message, line.text.split("\n")[0]))

    # ---- without a build ----

    def check_script(self, line, words):
        path = os.path.normpath(os.path.join(ROOT, words[0]))
        if not os.path.isfile(path):
            self.fail(line, "%s does not exist" % words[0])
            return
        if not os.access(path, os.X_OK):
            self.fail(line, "%s is not executable" % words[0])
        text = open(path, encoding="utf-8", errors="replace").read()
        for word in words[1:]:
            if word.startswith("-") and word != "--":
                option = word.split("=", 1)[0]
                if option not in text:
                    self.fail(line, "%s has no option %s" % (words[0], option))

    def check_cmake(self, line, words, known):
        for word in words:
            match = re.match(r"^-D(VELBRIN_[A-Z0-9_]+)", word)
            if match and match.group(1) not in known:
                self.fail(line, "the build has no option %s" % match.group(1))

    def check_window(self, line, words):
        page = open(os.path.join(ROOT, "man", "velbrin.1.in"), encoding="utf-8").read()
        page = page.replace("\\-", "-")
        for word in words[1:]:
            if word.startswith("-") and word.split("=", 1)[0] not in page:
                self.fail(line, "man velbrin has no option %s" % word.split("=", 1)[0])

    def compile_python(self, line, code, label):
        try:
            return compile(code, "%s (%s)" % (line.where(), label), "exec", ast.PyCF_ONLY_AST)
        except SyntaxError as e:
            self.fail(line, "the Python does not compile: %s" % e)
            return None

    def check_formats(self):
        names = content_formats()
        if not names:
            self.failures.append("src/core: no kContentFormats table found")
            return
        completion = open(os.path.join(ROOT, "completion", "velbrin-scan.bash"),
                          encoding="utf-8").read()
        listed = re.search(r'names="([^"]*)"', completion)
        listed = set(listed.group(1).split()) if listed else set()
        for name in names:
            if name not in listed:
                self.failures.append("completion/velbrin-scan.bash: the format %s is not among "
                                     "the names of --formats" % name)
        for page in ("velbrin-scan.1.in", "velbrin.1.in"):
            text = open(os.path.join(ROOT, "man", page), encoding="utf-8").read()
            for name in names:
                if not re.search(r"^\.BR? %s\b" % re.escape(name), text, re.M):
                    self.failures.append("man/%s: the format %s of --formats is not named" %
                                         (page, name))

    def check_pictures(self, pictures, links):
        for line in pictures:
            target = line.text.split("#")[0]
            path = os.path.normpath(os.path.join(os.path.dirname(line.doc), target))
            if re.match(r"^[a-z]+:", target):
                self.fail(line, "a picture from outside the repository")
            elif not os.path.isfile(path):
                self.fail(line, "the picture %s does not exist" % target)
        for line in self.paths:
            if not glob.glob(os.path.join(ROOT, line.text)):
                self.fail(line, "the repository has no %s" % line.text)
        for line in links:
            target, _, anchor = line.text.partition("#")
            if re.match(r"^[a-z]+:", target):
                continue
            path = os.path.normpath(os.path.join(os.path.dirname(line.doc), target)) if target \
                else line.doc
            if not os.path.exists(path):
                self.warnings.append("%s: links to %s, which does not exist" %
                                     (line.where(), target))
            elif anchor and path.endswith(".md") and anchor not in anchors(path):
                self.fail(line, "%s has no heading #%s" % (os.path.relpath(path, ROOT), anchor))

    # ---- with a build ----

    def sandbox(self):
        if self.scratch is None:
            self.scratch = tempfile.TemporaryDirectory(prefix="velbrin-docs.")
            for folder in ("home", "cache", "work", "root"):
                os.mkdir(os.path.join(self.scratch.name, folder))
        return self.scratch.name

    def environment(self):
        box = self.sandbox()
        env = {key: value for key, value in os.environ.items() if not key.startswith("VELBRIN_")}
        env.update(HOME=os.path.join(box, "home"), XDG_CACHE_HOME=os.path.join(box, "cache"),
                   PYTHONPATH=os.path.join(self.build, "python"), PYTHONDONTWRITEBYTECODE="1",
                   LC_ALL="C.UTF-8")
        return env

    def place(self, word, make):
        """A word of a command line with ~ and absolute paths moved into the scratch folder; the
        folder it names made when make is true."""
        box = self.sandbox()
        prefix, path = "", word
        match = re.match(r"^(--[a-z-]+=)(.*)$", word)
        if match:
            prefix, path = match.groups()
        if path.startswith("~/") or path == "~":
            moved = os.path.join(box, "home", path[2:])
        elif path.startswith("/") and not path.startswith(("/dev/", "/usr/", "/tmp/")):
            moved = os.path.join(box, "root", path[1:])
        else:
            return word
        if make and not prefix and not os.path.exists(moved):
            os.makedirs(moved)
        return prefix + moved

    def run(self, line, argv, cwd, label):
        self.ran += 1
        if self.verbose:
            print("%s: %s" % (line.where(), shlex.join(argv)[:200]), file=sys.stderr)
        try:
            done = subprocess.run(argv, cwd=cwd, env=self.environment(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        except subprocess.TimeoutExpired:
            self.fail(line, "%s did not end within a minute" % label)
            return None
        if done.returncode < 0:
            self.fail(line, "%s ended by signal %d" % (label, -done.returncode))
        return done

    def run_scan(self, line, words, cwd):
        argv = [os.path.join(self.build, "velbrin-scan")]
        for word in words:
            argv.append(self.place(word, make=not word.startswith("-")))
        done = self.run(line, argv, cwd, "velbrin-scan")
        if done is None:
            return
        stderr = done.stderr.decode("utf-8", "replace")
        if done.returncode not in (0, 1, 2) or (done.returncode == 2 and USAGE_ERROR in stderr):
            self.fail(line, "velbrin-scan ended with %d: %s" % (done.returncode, stderr.strip()))

    def run_dask_options(self, line, words, cwd):
        sys.path.insert(0, os.path.join(self.build, "python"))
        try:
            from velbrin import dask as velbrin_dask  # pylint: disable=import-outside-toplevel
            _, _, rest = velbrin_dask._split_arguments(words)  # pylint: disable=protected-access
        except ValueError as e:
            self.fail(line, "python3 -m velbrin.dask refuses its options: %s" % e)
            return
        except ImportError as e:
            self.fail(line, "velbrin.dask does not import: %s" % e)
            return
        finally:
            sys.path.pop(0)
        self.run_scan(line, rest, cwd)

    def run_python_c(self, line, code, args, cwd):
        argv = ["/usr/bin/python3", "-c", code] + [self.place(a, make=True) for a in args]
        done = self.run(line, argv, cwd, "python3 -c")
        if done is not None and done.returncode != 0:
            self.fail(line, "python3 -c ended with %d: %s" % (
                done.returncode, done.stderr.decode("utf-8", "replace").strip().split("\n")[-1]))

    def import_snippet(self, line, tree):
        modules = []
        for node in tree.body:
            if isinstance(node, ast.Import):
                modules += [alias.name for alias in node.names]
            elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
                modules.append(node.module)
        if not modules:
            return
        probe = ("import importlib, importlib.util, sys\n"
                 "for name in sys.argv[1:]:\n"
                 "    top = name.split('.')[0]\n"
                 "    if top != 'velbrin' and importlib.util.find_spec(top) is None:\n"
                 "        print('not installed here:', name)\n"
                 "        continue\n"
                 "    importlib.import_module(name)\n")
        done = self.run(line, ["/usr/bin/python3", "-c", probe] + modules,
                        os.path.join(self.sandbox(), "work"), "the snippet's imports")
        if done is not None and done.returncode != 0:
            self.fail(line, "its imports fail: %s" % done.stderr.decode("utf-8", "replace")
                      .strip().split("\n")[-1])

    # ---- both ----

    def check_shell(self, blocks):
        known = cmake_variables()
        for block in blocks:
            cwd = os.path.join(self.sandbox(), "work") if self.build else None
            for line in block:
                commands = simple_commands(line.text)
                if commands is None:
                    self.fail(line, "the line does not parse as a shell command")
                    continue
                for words in commands:
                    _, words = split_environment(words)
                    if words:
                        cwd = self.check_command(line, words, known, cwd)

    def check_command(self, line, words, known, cwd):
        program = words[0]
        if program == "cd" and self.build:
            target = self.place(words[1], make=True) if len(words) > 1 else os.path.join(
                self.sandbox(), "home")
            if os.path.isdir(target):
                return target
            return cwd
        if program.endswith("velbrin-scan"):
            if self.build:
                self.run_scan(line, words[1:], cwd)
        elif program.endswith("/velbrin") or program == "velbrin":
            self.check_window(line, words)
        elif program in ("python3", "/usr/bin/python3") or program.endswith("/bin/python"):
            if words[1:3] == ["-m", "velbrin.dask"]:
                if self.build:
                    self.run_dask_options(line, words[3:], cwd)
            elif len(words) > 2 and words[1] == "-c":
                tree = self.compile_python(line, words[2], "python3 -c")
                # A program for another environment (a venv's python) is only compiled.
                if tree is not None and self.build and program.startswith(("python3", "/usr/")):
                    self.run_python_c(line, words[2], words[3:], cwd)
        elif program == "cmake":
            self.check_cmake(line, words, known)
        elif re.match(r"^(\./)?(run\.sh|test\.sh|bench/|fuzz/[a-z-]+\.sh|scripts/)", program):
            self.check_script(line, words)
        return cwd

    def check_python(self, snippets):
        for line in snippets:
            tree = self.compile_python(line, line.text, "snippet")
            if tree is not None and self.build:
                self.import_snippet(line, tree)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", help="a build folder whose programs run the command lines")
    parser.add_argument("-v", "--verbose", action="store_true", help="name each command run")
    args = parser.parse_args()
    checker = Checker(args.build, args.verbose)
    shell, python, pictures, links, checker.paths = gather()
    checker.check_shell(shell)
    checker.check_python(python)
    checker.check_formats()
    checker.check_pictures(pictures, links)
    for warning in checker.warnings:
        print("check-docs: warning: %s" % warning, file=sys.stderr)
    lines = sum(len(block) for block in shell)
    if checker.failures:
        for failure in checker.failures:
            print("check-docs: %s" % failure, file=sys.stderr)
        return 1
    print("check-docs: %d command lines and %d Python snippets of %d documents%s" % (
        lines, len(python), len(documents()),
        ", %d of them run" % checker.ran if args.build else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
