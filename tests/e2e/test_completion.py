"""The shell completion scripts: bash is driven through COMP_WORDS/COMP_CWORD,
zsh through a real interactive shell on a pseudo-terminal."""

import os
import pathlib
import pty
import select
import shlex
import subprocess
import tempfile
import time
import unittest

from harness import require_tool

COMPLETIONS = pathlib.Path(__file__).resolve().parents[2] / "completions"
COMMANDS = ["delete-object", "get-object", "h", "help", "list-objects", "put-object"]


class Workdir(unittest.TestCase):
    """A current directory with a few files, for the --body and --outfile values."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="zelt-completion-")
        self.addCleanup(tmp.cleanup)
        self.cwd = tmp.name
        for name in ("data.bin", "notes.txt"):
            pathlib.Path(self.cwd, name).touch()
        os.mkdir(os.path.join(self.cwd, "dir"))


class BashCompletionTest(Workdir):
    def complete(self, *words):
        """The completions bash offers when the cursor ends the last word."""
        bash = require_tool("bash")
        script = (
            f"source {shlex.quote(str(COMPLETIONS / 'zelt-cli.bash'))}\n"
            "function=$(complete -p zelt-cli | sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p')\n"
            f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            'COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}\n'
            '"$function" zelt-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"\n'
            'printf "%s\\n" "${COMPREPLY[@]}"\n')
        result = subprocess.run([bash, "--norc", "--noprofile", "-c", script], cwd=self.cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(result.stderr.decode(), "")
        self.assertEqual(result.returncode, 0)
        return sorted(line for line in result.stdout.decode().split("\n") if line)

    def test_completions(self):
        cases = [
            (["put-object", "--b"], ["--body", "--bucket"]),
            (["del"], ["delete-object"]),
            ([""], COMMANDS),
            (["-"], ["--help", "--version", "-h", "-v"]),
            (["--", "li"], ["list-objects"]),
            (["help", "get"], ["get-object"]),
            (["help", "get-object", ""], []),
            (["get-object", "--"], ["--bucket", "--help", "--key", "--outfile"]),
            (["list-objects", ""], ["--bucket", "--help"]),
            # Options already given are not offered again, in any of their forms.
            (["put-object", "--bucket", "b", "-key=k", "--"], ["--body", "--help"]),
            # Values: names of files for --body and --outfile, nothing for the others.
            (["put-object", "--body", "d"], ["data.bin", "dir"]),
            (["get-object", "-outfile", "n"], ["notes.txt"]),
            (["put-object", "--body", "=", "d"], ["data.bin", "dir"]),
            (["put-object", "--body", "="], ["data.bin", "dir", "notes.txt"]),
            (["put-object", "--bucket", ""], []),
            # The word after an option is its value, even when it looks like an option.
            (["put-object", "--bucket", "--b"], []),
            # Past "--", and past a plain word after the options, nothing is an option.
            (["put-object", "--", "--"], []),
            (["put-object", "--bucket", "b", "extra", "--"], []),
            (["nosuch", "--"], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete("zelt-cli", *words), expected)

    def test_value_in_the_same_word_keeps_its_option(self):
        # When "=" does not break words, the reply replaces the whole word.
        bash = require_tool("bash")
        script = (f"source {shlex.quote(str(COMPLETIONS / 'zelt-cli.bash'))}\n"
                  "COMP_WORDS=(zelt-cli put-object --body=d); COMP_CWORD=2\n"
                  "_zelt_cli; printf '%s\\n' \"${COMPREPLY[@]}\"\n")
        result = subprocess.run([bash, "--norc", "--noprofile", "-c", script], cwd=self.cwd,
                                stdout=subprocess.PIPE, timeout=30)
        self.assertEqual(sorted(result.stdout.decode().split()), ["--body=data.bin", "--body=dir"])


# The interactive zsh records every match that the completion system is offered,
# and adds a line to a file of its own when each completion has ended.
ZSHRC = r"""
PS1='' PROMPT='' RPROMPT=''
fpath=({completions} $fpath)
autoload -U compinit && compinit -u -D
compadd() {{
  if [[ ${{@[1,(i)(-|--)]}} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits
  builtin compadd -O hits "$@"
  (( $#hits )) && print -rl -- $hits >> {matches}
  builtin compadd "$@"
}}
_zelt_test_complete() {{ zle complete-word; print >> {done} }}
zle -N _zelt_test_complete
bindkey '^I' _zelt_test_complete
"""


class ZshCompletionTest(Workdir):
    def test_completions(self):
        cases = [
            ("zelt-cli put-object --b", ["--body", "--bucket"]),
            ("zelt-cli ", COMMANDS),
            ("zelt-cli -", ["--help", "--version", "-h", "-v"]),
            ("zelt-cli get-object --bucket b --", ["--help", "--key", "--outfile"]),
            ("zelt-cli get-object --outfile n", ["notes.txt"]),
            ("zelt-cli put-object --body=d", ["data.bin", "dir"]),
            ("zelt-cli help put", ["put-object"]),
        ]
        zsh = require_tool("zsh")
        # One shell serves every case, since starting the completion system is slow.
        with tempfile.TemporaryDirectory(prefix="zelt-zsh-") as zdot:
            matches = os.path.join(zdot, "matches")
            done = os.path.join(zdot, "done")
            with open(os.path.join(zdot, ".zshrc"), "w") as f:
                f.write(ZSHRC.format(completions=shlex.quote(str(COMPLETIONS)),
                                     matches=shlex.quote(matches), done=shlex.quote(done)))
            env = {"ZDOTDIR": zdot, "HOME": zdot, "TERM": "dumb",
                   "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
            pid, fd = pty.fork()
            if pid == 0:
                os.chdir(self.cwd)
                os.execve(zsh, ["zsh", "-i"], env)
            try:
                for count, (line, expected) in enumerate(cases, start=1):
                    with self.subTest(line=line):
                        self.assertEqual(self.complete(fd, line, count, matches, done), expected)
            finally:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                os.close(fd)

    def complete(self, fd, line, count, matches, done):
        """Types the line and a tab after clearing the previous line; the matches offered."""
        if os.path.exists(matches):
            os.unlink(matches)
        os.write(fd, ("\x15" + line + "\t").encode())  # ^U clears the line
        deadline = time.monotonic() + 20
        while self.lines(done) < count and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                os.read(fd, 65536)  # keep the terminal drained
        self.assertEqual(self.lines(done), count, f"zsh did not complete {line!r}")
        if not os.path.exists(matches):
            return []
        with open(matches) as f:
            return sorted(set(f.read().split()))

    @staticmethod
    def lines(path):
        if not os.path.exists(path):
            return 0
        with open(path) as f:
            return f.read().count("\n")


if __name__ == "__main__":
    unittest.main()
