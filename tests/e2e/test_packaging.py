"""Installation: `cmake --install` and the Debian package made by cpack put the
program, its manual page, its completions and its documents in place, where
Debian's own tools look for them, and the installed program runs."""

import glob
import gzip
import os
import pathlib
import re
import subprocess
import tempfile
import unittest

from harness import Home, require_tool, run_cli

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = os.environ.get("ZELT_BUILD_DIR")

README = (SOURCE / "README.md").read_text(encoding="utf-8")
# The installed README: without what only a checkout of the sources serves, its
# links pointing at the copy of docs/robustness.md installed beside it.
INSTALLED_README = re.sub(r"<!-- checkout only -->\n.*?<!-- end checkout only -->\n", "",
                          README, flags=re.S).replace("docs/robustness.md", "robustness.md.gz")

INSTALLED = {
    "bin/zelt-cli": None,
    "share/man/man1/zelt-cli.1.gz": (SOURCE / "doc" / "zelt-cli.1").read_bytes(),
    "share/bash-completion/completions/zelt-cli":
        (SOURCE / "completions" / "zelt-cli.bash").read_bytes(),
    "share/doc/zelt-cli/README.md.gz": INSTALLED_README.encode(),
    "share/doc/zelt-cli/robustness.md.gz": (SOURCE / "docs" / "robustness.md").read_bytes(),
    "share/doc/zelt-cli/changelog.gz": (SOURCE / "packaging" / "changelog").read_bytes(),
    "share/doc/zelt-cli/copyright": (SOURCE / "packaging" / "copyright").read_bytes(),
}
ZSH_COMPLETION = (SOURCE / "completions" / "_zelt-cli").read_bytes()


def run(argv, **kw):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                            **kw)
    if result.returncode != 0:
        raise AssertionError(f"{argv} failed with {result.returncode}:\n"
                             f"{result.stdout.decode()}{result.stderr.decode()}")
    return result.stdout.decode()


class PackagingTest(unittest.TestCase):
    def setUp(self):
        if not BUILD or not os.path.isfile(os.path.join(BUILD, "CPackConfig.cmake")):
            raise RuntimeError("ZELT_BUILD_DIR must name the configured build directory "
                               "(CTest sets it)")
        tmp = tempfile.TemporaryDirectory(prefix="zelt-package-")
        self.addCleanup(tmp.cleanup)
        self.tmp = pathlib.Path(tmp.name)
        self.home = Home(credentials="")
        self.addCleanup(self.home.cleanup)

    def check_installed_tree(self, prefix, zsh_folder):
        installed_files = dict(INSTALLED)
        installed_files[f"share/zsh/{zsh_folder}/_zelt-cli"] = ZSH_COMPLETION
        for path, expected in installed_files.items():
            installed = prefix / path
            with self.subTest(path=path):
                self.assertTrue(installed.is_file(), f"{installed} is missing")
                if expected is None:
                    continue
                data = installed.read_bytes()
                if path.endswith(".gz"):
                    data = gzip.decompress(data)
                self.assertEqual(data, expected, f"{installed} differs")
        # The installed README sends its reader to nothing the package lacks.
        docs = prefix / "share/doc/zelt-cli"
        readme = gzip.decompress((docs / "README.md.gz").read_bytes()).decode()
        self.assertNotIn("scripts/", readme)
        self.assertNotIn("LICENSE", readme)
        for target in re.findall(r"\]\(([^)#]+)", readme):
            if "://" not in target:
                self.assertTrue((docs / target).is_file(), f"README links {target}")
        self.assertTrue(os.access(prefix / "bin/zelt-cli", os.X_OK))
        # The installed program is the built one, and runs from where it was put.
        expected = run_cli(["--version"], home=self.home)
        result = run_cli(["--version"], home=self.home, binary=str(prefix / "bin/zelt-cli"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((result.stdout, result.stderr), (expected.stdout, expected.stderr))

    def test_cmake_install_into_a_prefix(self):
        cmake = require_tool("cmake")
        prefix = self.tmp / "prefix"
        run([cmake, "--install", BUILD, "--prefix", str(prefix)])
        self.check_installed_tree(prefix, "site-functions")

    def test_debian_zsh_searches_both_completion_folders(self):
        """A local install's folder under /usr/local and the package's."""
        fpath = run([require_tool("zsh"), "-fc", "print -l $fpath"]).split("\n")
        self.assertIn("/usr/local/share/zsh/site-functions", fpath)
        self.assertIn("/usr/share/zsh/vendor-completions", fpath)

    def test_debian_package(self):
        cpack = require_tool("cpack")
        dpkg_deb = require_tool("dpkg-deb")
        run([cpack, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
             "-B", str(self.tmp / "out")], cwd=BUILD)
        debs = glob.glob(str(self.tmp / "out" / "*.deb"))
        self.assertEqual(len(debs), 1, debs)
        deb = debs[0]

        fields = {}
        for name in ("Package", "Version", "Architecture", "Maintainer", "Description",
                     "Depends"):
            fields[name] = run([dpkg_deb, "--field", deb, name]).strip()
            self.assertNotEqual(fields[name], "", f"the package has no {name} field")
        self.assertEqual(fields["Package"], "zelt-cli")
        self.assertEqual(fields["Architecture"], run(["dpkg", "--print-architecture"]).strip())
        self.assertEqual(os.path.basename(deb),
                         f"zelt-cli_{fields['Version']}_{fields['Architecture']}.deb")

        root = self.tmp / "root"
        run([dpkg_deb, "-x", deb, str(root)])
        self.check_installed_tree(root / "usr", "vendor-completions")

        # Every library the program links comes from a package it depends on.
        depends = {d.strip().split()[0] for d in fields["Depends"].split(",")}
        for package in self.packages_of_linked_libraries(root / "usr/bin/zelt-cli"):
            with self.subTest(library_package=package):
                self.assertIn(package, depends)

    @staticmethod
    def packages_of_linked_libraries(binary):
        """The Debian packages holding the shared libraries that the binary names."""
        needed = [line.split("[")[1].rstrip("]") for line in
                  run([require_tool("readelf"), "-d", str(binary)]).splitlines()
                  if "(NEEDED)" in line]
        paths = {}
        for line in run([require_tool("ldd"), str(binary)]).splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1] == "=>":
                paths[parts[0]] = parts[2]
        candidates = []
        for soname in needed:
            path = paths[soname]
            # With a merged /usr, dpkg knows a library under one of its two names.
            other = path[4:] if path.startswith("/usr/") else "/usr" + path
            candidates += [path, other]
        found = subprocess.run(["dpkg", "-S"] + candidates, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=60).stdout.decode()
        packages = {}
        for line in found.splitlines():
            package, path = line.split(": ", 1)
            packages[os.path.basename(path)] = package.split(":")[0]
        missing = [soname for soname in needed if soname not in packages]
        if missing:
            raise AssertionError(f"no package holds {missing}")
        return sorted(set(packages.values()))


if __name__ == "__main__":
    unittest.main()
