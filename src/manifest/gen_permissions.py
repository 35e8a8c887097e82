#!/usr/bin/env python3
"""Turns the permission catalogue text into C++ constants; refuses data that is not consistent."""
import re
import sys

WORD = re.compile(r"^[a-z0-9_]+$")
IDENT = re.compile(r"^[a-z0-9-]+$")


def fail(path, line, message):
    sys.exit(f"{path}:{line}: {message}")


def read(path):
    sections = []  # (name, {entry: (words, line)}, line)
    entry = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.rstrip("\n")
            if not text.strip() or text.lstrip().startswith("#"):
                continue
            if text[0] in " \t":
                if entry is None:
                    fail(path, number, "continuation line without an entry")
                entry[0].extend(text.split())
                continue
            m = re.match(r"^\[([^\]]+)\]$", text)
            if m:
                if any(s[0] == m.group(1) for s in sections):
                    fail(path, number, f"section [{m.group(1)}] appears twice")
                sections.append((m.group(1), {}, number))
                entry = None
                continue
            m = re.match(r"^([a-z]+)\s*=\s*(.*)$", text)
            if not m or not sections:
                fail(path, number, "expected '[section]' or 'name = words'")
            entries = sections[-1][1]
            if m.group(1) in entries:
                fail(path, number, f"'{m.group(1)}' appears twice in [{sections[-1][0]}]")
            entry = (m.group(2).split(), number)
            entries[m.group(1)] = entry
    return sections


def check(path, sections):
    manifests = [s for s in sections if s[0] != "grants"]
    grants = [s for s in sections if s[0] == "grants"]
    if len(grants) != 1:
        fail(path, 0, "exactly one [grants] section is needed")
    keys = [s[0] for s in manifests]
    if keys != sorted(keys, key=lambda k: k.encode()):
        fail(path, 0, "manifests must be in byte order of their keys")
    permissions = {}
    for key, entries, line in manifests:
        for name in entries:
            if name not in ("commands", "default"):
                fail(path, entries[name][1], f"unknown entry '{name}'")
        commands = entries.get("commands", ([], line))[0]
        if commands != sorted(set(commands), key=lambda c: c.encode()):
            fail(path, line, f"commands of [{key}] must be unique and in byte order")
        for c in commands:
            if not WORD.match(c):
                fail(path, line, f"bad command name '{c}'")
        permissions[key] = {p + c.replace("_", "-") for c in commands for p in ("allow-", "deny-")}
    for key, entries, line in manifests:
        members = entries.get("default", ([], line))[0]
        if len(members) != len(set(members)):
            fail(path, line, f"a member of [{key}] default repeats")
        for m in members:
            if ":" in m:
                target, _, set_name = m.rpartition(":")
                if target not in keys or set_name != "default":
                    fail(path, line, f"member '{m}' of [{key}] names no known set")
            elif m.startswith("deny-"):
                # The resolver reads only what a set allows, so a denial here would silently do nothing.
                fail(path, line, f"member '{m}' of [{key}] is a denial; a default set may hold only 'allow-' "
                     "permissions and other sets")
            elif m not in permissions[key] or not IDENT.match(m):
                fail(path, line, f"member '{m}' of [{key}] names no permission of that manifest")
    check_no_cycle(path, manifests)
    entries = grants[0][1]
    for m in entries.get("local", ([], 0))[0]:
        target, _, set_name = m.rpartition(":")
        if target not in keys or set_name != "default":
            fail(path, entries["local"][1], f"granted set '{m}' is not known")
    if not entries.get("windows", ([], 0))[0]:
        fail(path, grants[0][2], "[grants] needs at least one window pattern")
    return manifests, entries


def check_no_cycle(path, manifests):
    """A default set that reaches itself through qualified members would never finish expanding."""
    members = {key: [m.rpartition(":")[0] for m in entries.get("default", ([], 0))[0] if ":" in m]
               for key, entries, _ in manifests}
    state = {}

    def visit(key):
        if state.get(key) == "open":
            fail(path, 0, f"the default set of [{key}] includes itself")
        if state.get(key) == "done":
            return
        state[key] = "open"
        for target in members[key]:
            visit(target)
        state[key] = "done"

    for key in members:
        visit(key)


def cpp_list(name, words):
    body = ",\n".join(f'    "{w}"' for w in words)
    if not words:
        return f"constexpr std::span<const std::string_view> {name}{{}};\n"
    return f"constexpr std::string_view {name}[] = {{\n{body},\n}};\n"


def main():
    source, out = sys.argv[1], sys.argv[2]
    manifests, grants = check(source, read(source))
    parts = ["// Generated from src/manifest/permissions.txt by gen_permissions.py; edit the data file instead.\n",
             '#include "manifest/permission_data.hpp"\n\n',
             "namespace tarnwick::manifest::data {\nnamespace {\n\n"]
    rows = []
    for i, (key, entries, _) in enumerate(manifests):
        commands = entries.get("commands", ([], 0))[0]
        parts.append(cpp_list(f"kCommands{i}", commands))
        parts.append(cpp_list(f"kDefault{i}", entries.get("default", ([], 0))[0]))
        rows.append(f'    {{"{key}", kCommands{i}, kDefault{i}}},\n')
    parts.append(cpp_list("kLocalSets", grants["local"][0]))
    parts.append(cpp_list("kWindowPatterns", grants["windows"][0]))
    parts.append("constexpr ManifestData kManifestRows[] = {\n" + "".join(rows) + "};\n\n}  // namespace\n\n")
    parts.append("const std::span<const ManifestData> kManifests{kManifestRows};\n")
    parts.append("const GrantData kGrants{kLocalSets, kWindowPatterns};\n\n")
    parts.append("}  // namespace tarnwick::manifest::data\n")
    text = "".join(parts)
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
