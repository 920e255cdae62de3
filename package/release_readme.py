#!/usr/bin/python3
"""The release's README.txt: package/release-readme.txt with its blanks filled in from the
gauges themselves (the tokens each module reads, as gauge-host inspect finds them), from the
host's token table (as render --help prints it) and from the example panel's layout lines.

Usage: release_readme.py GAUGE_HOST MODULE_DIR PANEL_LAYOUT VERSION TEMPLATE > README.txt
"""
import json
import subprocess
import sys


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main():
    gauge_host, module_dir, layout, version, template = sys.argv[1:]
    text = open(template, encoding="utf-8").read()
    modules = ["Qel_Volts_Warn", "Qel_Oil_Warn", "Qel_RPM", "Qel_Oil"]
    reads = []
    for module in modules:
        report = json.loads(run(gauge_host, "inspect", "--json", f"{module_dir}/{module}.gau"))
        tokens = [str(v["token"]) for v in report["token_variables"]]
        reads.append(f"  {module + '.gau':<19} {', '.join(tokens)}")
    help_text = run(gauge_host, "render", "--help")
    table = help_text[help_text.index("Tokens the four"):].rstrip("\n")
    lines = [line for line in open(layout, encoding="utf-8").read().splitlines()
             if line.startswith("[Window") or line.startswith("gauge")]
    filled = (text.replace("@VERSION@", version)
                  .replace("@TOKENS_READ@", "\n".join(reads))
                  .replace("@TOKEN_TABLE@", table)
                  .replace("@LAYOUT@", "\n".join("     " + line for line in lines)))
    if "@" in filled:
        sys.exit("release_readme.py: a blank of the template was left unfilled")
    sys.stdout.write(filled)


main()
