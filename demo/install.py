#!/usr/bin/env python3
"""Installs the demonstration server beside a built Tarnwick launcher.

    install.py EXE_DIR                  # Python mode: a virtual environment at EXE_DIR/server
    install.py EXE_DIR --standalone     # stand-alone mode: an executable EXE_DIR/tarnwick-server

Python mode creates the environment without pip (no package index is needed) and copies the
``tarnwick`` package into its site-packages, so ``server/bin/python3 -I -B -m tarnwick.web.server``
works. Stand-alone mode writes a self-contained zip application run by this Python interpreter.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import venv
import zipapp

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "tarnwick")


def copy_package(destination):
    shutil.copytree(PACKAGE, os.path.join(destination, "tarnwick"),
                    ignore=shutil.ignore_patterns("__pycache__", "*.pyc"), dirs_exist_ok=True)


def install_python_mode(exe_dir):
    env_dir = os.path.join(exe_dir, "server")
    venv.EnvBuilder(with_pip=False, symlinks=True, clear=True).create(env_dir)
    python = os.path.join(env_dir, "bin", "python3")
    site = subprocess.run([python, "-I", "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                          check=True, capture_output=True, text=True).stdout.strip()
    copy_package(site)
    return python


def install_standalone(exe_dir):
    target = os.path.join(exe_dir, "tarnwick-server")
    with tempfile.TemporaryDirectory() as staging:
        copy_package(staging)
        with open(os.path.join(staging, "__main__.py"), "w", encoding="utf-8") as main:
            main.write("import sys\nfrom tarnwick.web.server import main\nsys.exit(main())\n")
        zipapp.create_archive(staging, target, interpreter=sys.executable)
    os.chmod(target, 0o755)
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe_dir", help="the folder of the built tarnwick executable")
    parser.add_argument("--standalone", action="store_true", help="install tarnwick-server instead of server/")
    args = parser.parse_args()
    exe_dir = os.path.abspath(args.exe_dir)
    installed = install_standalone(exe_dir) if args.standalone else install_python_mode(exe_dir)
    print(installed)


if __name__ == "__main__":
    main()
