#!/usr/bin/env python3
"""What converting each MIDI Name Document of a folder must give, worked out on its own.

For every *.midnam file of FOLDER one line, tab-separated:
    name  ok|error  voices  drumkits  left-out  group-counts (comma-separated, bank order)
"voices" and "drumkits" count the patches of the document's banks that a voice list can
carry (program, bank select MSB and LSB in 0..127, a bank selected by controllers 0 and 32
or not at all); "left-out" counts the other patches of its banks. A bank reached again
with the same name and the same patches is counted once. "error" means no patch can be
carried, or a bank uses a patch name list that no document defines.

With --check PROGRAM every document is also converted with `PROGRAM --import-midnam` and
the result listed with `PROGRAM --voice-list`; every difference is printed, and the exit
code is 1 when there is one.
"""
import concurrent.futures
import re
import subprocess
import tempfile
import glob
import os
import sys
import xml.etree.ElementTree as ET


def text(element, tag):
    found = element.find(tag)
    return (found.text or "").strip() if found is not None else ""


def number(value):
    if value is None or not value.strip().isdigit():
        return None
    return int(value.strip())


class Folder:
    def __init__(self, folder):
        self.roots = {}
        for path in sorted(glob.glob(os.path.join(folder, "*.midnam"))):
            try:
                self.roots[os.path.basename(path)] = ET.parse(path).getroot()
            except ET.ParseError:
                pass
        # (manufacturer, model) -> {list name: PatchNameList}, first document first.
        self.extending = {}
        # master banks that wait for a list from elsewhere: (manufacturer, model, list) -> (bank, drum)
        self.waiting = {}
        for root in self.roots.values():
            for e in root.findall("ExtendingDeviceNames"):
                man = text(e, "Manufacturer")
                for model in e.findall("Model"):
                    lists = self.extending.setdefault((man, (model.text or "").strip()), {})
                    for pl in e.findall("PatchNameList"):
                        lists.setdefault(pl.get("Name"), pl)
            for m in root.findall("MasterDeviceNames"):
                man = text(m, "Manufacturer")
                local = {pl.get("Name") for pl in m.findall("PatchNameList")}
                for ns in m.findall("ChannelNameSet"):
                    drum = is_drum(ns)
                    for bank in ns.findall("PatchBank"):
                        wanted = waiting_list(bank, local)
                        if wanted is None:
                            continue
                        for model in m.findall("Model"):
                            self.waiting.setdefault((man, (model.text or "").strip(), wanted), (bank, drum))

    def extension_list(self, man, models, name):
        for model in models:
            pl = self.extending.get((man, model), {}).get(name)
            if pl is not None:
                return pl
        return None


def is_drum(ns):
    channels = set()
    for a in ns.iter("AvailableChannel"):
        if (a.get("Available") or "true").strip().lower() != "false":
            channels.add(number(a.get("Channel")))
    return channels == {10}


def inline_patches(bank):
    pl = bank.find("PatchNameList")
    return pl if pl is not None and pl.find("Patch") is not None else None


def waiting_list(bank, local):
    """The name of the list a master bank takes from another document, or None."""
    uses = bank.find("UsesPatchNameList")
    if uses is not None:
        return None if uses.get("Name") in local else uses.get("Name")
    return None if inline_patches(bank) is not None else bank.get("Name")


def bank_select(bank):
    """(msb, lsb) from controllers 0 and 32; 0 for what the bank does not send."""
    msb = lsb = 0
    commands = bank.find("MIDICommands") if bank is not None else None
    for c in commands if commands is not None else []:
        if c.tag == "ControlChange":
            control, value = number(c.get("Control")), number(c.get("Value"))
            if control == 0:
                msb = value
            elif control == 32:
                lsb = value
    return msb, lsb


def selected_by(bank):
    """What selects a bank besides controllers 0 and 32: banks that differ there are two."""
    commands = bank.find("MIDICommands") if bank is not None else None
    return tuple(ET.tostring(c) for c in (commands if commands is not None else []) if c.tag != "ControlChange")


def voices_of(patch_list, select):
    carried, left = [], 0
    for p in patch_list.findall("Patch"):
        msb, lsb = select
        program = number(p.get("ProgramChange"))
        commands = p.find("PatchMIDICommands")
        ok = True
        if commands is not None:
            for c in commands:
                if c.tag == "ProgramChange":
                    program = number(c.get("Number"))
                elif c.tag == "ControlChange" and number(c.get("Control")) in (0, 32):
                    if number(c.get("Control")) == 0:
                        msb = number(c.get("Value"))
                    else:
                        lsb = number(c.get("Value"))
                else:
                    ok = False
        values = (msb, lsb, program)
        if not ok or any(v is None or v > 127 for v in values):
            left += 1
            continue
        carried.append(values + ((p.get("Name") or "").strip(),))
    return carried, left


def expect(folder, name):
    root = folder.roots.get(name)
    if root is None:
        return ("error", 0, 0, 0, [])
    banks = []  # (drum, name, voices, patches left out, what else selects it)
    left = 0
    missing = False
    for m in root.findall("MasterDeviceNames"):
        man = text(m, "Manufacturer")
        models = [(x.text or "").strip() for x in m.findall("Model")]
        local = {}
        for pl in m.findall("PatchNameList"):
            local.setdefault(pl.get("Name"), pl)
        for ns in m.findall("ChannelNameSet"):
            drum = is_drum(ns)
            for bank in ns.findall("PatchBank"):
                uses = bank.find("UsesPatchNameList")
                if uses is not None:
                    pl = local.get(uses.get("Name")) or folder.extension_list(man, models, uses.get("Name"))
                    if pl is None:
                        missing = True
                        continue
                else:
                    pl = inline_patches(bank) or folder.extension_list(man, models, bank.get("Name"))
                    if pl is None:
                        continue
                carried, n = voices_of(pl, bank_select(bank))
                banks.append((drum, bank.get("Name"), carried, n, selected_by(bank)))
    for e in root.findall("ExtendingDeviceNames"):
        man = text(e, "Manufacturer")
        models = [(x.text or "").strip() for x in e.findall("Model")]
        for pl in e.findall("PatchNameList"):
            found = None
            for model in models:
                found = folder.waiting.get((man, model, pl.get("Name")))
                if found:
                    break
            carried, n = voices_of(pl, bank_select(found[0] if found else None))
            banks.append((found[1] if found else False, pl.get("Name"), carried, n,
                          selected_by(found[0] if found else None)))
    seen, groups, kits = [], [], 0
    for bank in banks:
        key = (bank[0], (bank[1] or "").strip(), bank[2], bank[4])
        if key in seen:
            continue
        seen.append(key)
        left += bank[3]
        if not bank[2]:
            continue
        if bank[0]:
            kits += len(bank[2])
        else:
            groups.append(len(bank[2]))
    ok = not missing and (groups or kits)
    return ("ok" if ok else "error", sum(groups), kits, left, groups)


def check(program, path, expected, out):
    """The differences between what the program makes of one document and `expected`."""
    status, voices, kits, left, groups = expected
    converted = subprocess.run([program, "--import-midnam", path, out], capture_output=True, text=True)
    if status == "error":
        lines = converted.stderr.splitlines()
        if converted.returncode != 1 or os.path.exists(out) or len(lines) != 1:
            return ["refusal expected, got exit %d and %r" % (converted.returncode, converted.stderr)]
        return []
    if converted.returncode != 0:
        return ["exit %d: %s" % (converted.returncode, converted.stderr.strip())]
    problems = []
    reported = sum(int(n) for n in re.findall(r"(\d+) patch(?:es)? left out", converted.stderr))
    if reported != left:
        problems.append("%d patches reported left out, %d expected" % (reported, left))
    listing = subprocess.run([program, "--voice-list", out], capture_output=True, text=True)
    if listing.returncode != 0 or listing.stderr:
        problems.append("--voice-list: exit %d, %s" % (listing.returncode, listing.stderr.strip()))
    lines = listing.stdout.splitlines()
    shown = sum(1 for line in lines if line.startswith("voice\t"))
    combo = sum(1 for line in lines if line.startswith("group\t"))
    if shown != voices:
        problems.append("%d voices listed, %d expected" % (shown, voices))
    if combo != len(groups) + (1 if kits else 0):
        problems.append("%d groups, %d banks%s" % (combo, len(groups), " and Drumkits" if kits else ""))
    return problems


def main():
    folder = Folder(sys.argv[1])
    expected = {name: expect(folder, name) for name in folder.roots}
    if len(sys.argv) < 4 or sys.argv[2] != "--check":
        for name, (status, voices, kits, left, groups) in expected.items():
            print("\t".join([name, status, str(voices), str(kits), str(left), ",".join(map(str, groups))]))
        return 0
    program = sys.argv[3]
    with tempfile.TemporaryDirectory() as out, concurrent.futures.ThreadPoolExecutor(8) as pool:
        jobs = {name: pool.submit(check, program, os.path.join(sys.argv[1], name), e, os.path.join(out, name + ".txt"))
                for name, e in expected.items()}
        failed = 0
        for name, job in jobs.items():
            for problem in job.result():
                print("%s: %s" % (name, problem))
                failed += 1
    refused = sum(1 for e in expected.values() if e[0] == "error")
    print("%d documents: %d converted and listed, %d refused, %d differences"
          % (len(expected), len(expected) - refused, refused, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
