#!/usr/bin/env python3
"""scripts/check-layers on small source trees: what passes, and each kind of fault with its line."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# Three layers as the program has them: main's two libraries, one of which does not link the sidecar.
TREE = {
    "src/base/CMakeLists.txt": "add_library(tarnwick_base STATIC url.cpp)\n",
    "src/base/url.hpp": "#pragma once\n",
    "src/base/url.cpp": '#include "base/url.hpp"\n',
    "src/platform/CMakeLists.txt": (
        "set(services net)\nforeach(s ${services})\n  list(APPEND srcs ${s}_linux.cpp)\nendforeach()\n"
        "add_library(tarnwick_platform STATIC ${srcs})\n"
        "target_link_libraries(tarnwick_platform PUBLIC tarnwick_base fmt::fmt)\n"),
    "src/platform/net.hpp": '#pragma once\n#include "base/url.hpp"\n',
    "src/platform/net_linux.cpp": '#include "platform/net.hpp"\n',
    "src/sidecar/CMakeLists.txt": (
        "add_library(tarnwick_sidecar STATIC find.cpp)\n"
        "target_link_libraries(tarnwick_sidecar PUBLIC tarnwick_platform)\n"
        "tarnwick_embed_text(tarnwick_sidecar names_js ${CMAKE_CURRENT_SOURCE_DIR}/names.js)\n"),
    "src/sidecar/find.hpp": "#pragma once\n",
    "src/sidecar/find.cpp": '#include "sidecar/find.hpp"\n#include "embedded/names_js.hpp"\n',
    "src/main/CMakeLists.txt": (
        "# Pure rules.\nadd_library(tarnwick_main_rules STATIC rules.cpp)\n"
        "target_link_libraries(tarnwick_main_rules PUBLIC tarnwick_platform)\n"
        "add_library(tarnwick_app STATIC app.cpp)\n"
        "target_link_libraries(tarnwick_app PUBLIC tarnwick_main_rules PRIVATE tarnwick_sidecar)\n"),
    "src/main/rules.hpp": '#pragma once\n#include "platform/net.hpp"\n',
    "src/main/rules.cpp": '#include "main/rules.hpp"\n#include "base/url.hpp"\n',
    "src/main/app.hpp": "#pragma once\n",
    "src/main/app.cpp": '#include "main/app.hpp"\n#include "main/rules.hpp"\n#include "sidecar/find.hpp"\n',
}


def run(changes):
    with tempfile.TemporaryDirectory() as root:
        for name, text in {**TREE, **changes}.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        done = subprocess.run([sys.executable, str(CHECK), root], capture_output=True, text=True)
        return done.returncode, done.stderr


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_its_links_passes(self):
        self.assertEqual(run({}), (0, ""))

    def test_each_fault_fails_the_check_and_names_its_place(self):
        cases = [
            # A library of main that does not link the sidecar includes one of its headers.
            ({"src/main/rules.cpp": '#include "main/rules.hpp"\n#include "sidecar/find.hpp"\n'},
             "src/main/rules.cpp:2: tarnwick_main_rules includes 'sidecar/find.hpp' of tarnwick_sidecar, "
             "which it does not link"),
            # A header of that library, placed by the source of its name.
            ({"src/main/rules.hpp": '#pragma once\n#include "main/app.hpp"\n'},
             "src/main/rules.hpp:2: tarnwick_main_rules includes 'main/app.hpp' of tarnwick_app, "
             "which it does not link"),
            # A PRIVATE link is not passed on: main_rules reaches the platform only through its own link.
            ({"src/main/CMakeLists.txt": TREE["src/main/CMakeLists.txt"].replace(
                "tarnwick_main_rules PUBLIC tarnwick_platform", "tarnwick_main_rules PRIVATE tarnwick_base")},
             "src/main/rules.hpp:2: tarnwick_main_rules includes 'platform/net.hpp' of tarnwick_platform, "
             "which it does not link"),
            # A lower layer includes a higher one.
            ({"src/platform/net.hpp": '#pragma once\n#include "sidecar/find.hpp"\n'},
             "src/platform/net.hpp:2: layer 'platform' includes 'sidecar/find.hpp' of layer 'sidecar'"),
            ({"src/base/url.cpp": '#include "embedded/names_js.hpp"\n'},
             "src/base/url.cpp:1: layer 'base' includes 'embedded/names_js.hpp' of layer 'sidecar'"),
            ({"src/base/url.cpp": '#include "embedded/other_js.hpp"\n'},
             "src/base/url.cpp:1: 'embedded/other_js.hpp' is embedded by no library"),
            # A link across the layers, even with no include behind it.
            ({"src/base/CMakeLists.txt": TREE["src/base/CMakeLists.txt"] +
              "target_link_libraries(tarnwick_base PRIVATE tarnwick_platform)\n"},
             "src/base/CMakeLists.txt: tarnwick_base of layer 'base' links tarnwick_platform of layer 'platform'"),
            ({"src/extra/x.cpp": "\n", "src/extra/CMakeLists.txt": "add_library(tarnwick_extra STATIC x.cpp)\n"},
             "src/extra/x.cpp: folder 'extra' is no known layer"),
        ]
        for changes, fault in cases:
            with self.subTest(fault=fault):
                code, err = run(changes)
                self.assertEqual(code, 1)
                self.assertIn(fault + "\n", err)


if __name__ == "__main__":
    unittest.main()
