#!/usr/bin/python3
"""Writes the 2,000-process listing the catalogue benchmark reads (ps-2000.txt).

It is the recorded listing of one user's session on a Mac
(tests/fixtures/process_tools/recorded/ps-user.txt) grown to 2,000 lines in
the proportions such a session has: mostly system agents outside any
applications folder, many browser and editor helpers inside bundles,
plug-ins, a handful of command-line tools and shells, a few Codex processes
(one showing only its short name). Deterministic, so the file can be
compared between runs.

  make_listing.py > ps-2000.txt
"""

import random

random.seed(2000)

AGENTS = [
    "/usr/libexec/UserEventAgent", "/usr/sbin/distnoted", "/usr/libexec/trustd", "/usr/sbin/cfprefsd",
    "/System/Library/PrivateFrameworks/CloudKitDaemon.framework/Support/cloudd",
    "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder",
    "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock",
    "/System/Library/CoreServices/ControlCenter.app/Contents/MacOS/ControlCenter",
    "/System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/com.apple.WebKit.WebContent.xpc/Contents/MacOS/com.apple.WebKit.WebContent",
    "/System/Library/PrivateFrameworks/SkyLight.framework/Versions/A/Resources/WindowServer",
    "/usr/libexec/knowledge-agent", "/usr/libexec/sharingd", "/usr/libexec/rapportd", "/usr/libexec/nsurlsessiond",
]
APPS = [
    "/Applications/Google Chrome.app/Contents/Frameworks/Google Chrome Framework.framework/Versions/131.0.6778.86/Helpers/Google Chrome Helper (Renderer).app/Contents/MacOS/Google Chrome Helper (Renderer)",
    "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
    "/Applications/Visual Studio Code.app/Contents/Frameworks/Code Helper (Plugin).app/Contents/MacOS/Code Helper (Plugin)",
    "/Applications/Visual Studio Code.app/Contents/MacOS/Electron",
    "/Applications/Slack.app/Contents/Frameworks/Slack Helper (Renderer).app/Contents/MacOS/Slack Helper (Renderer)",
    "/Applications/Telegram.app/Contents/MacOS/Telegram",
    "/Applications/Telegram.app/Contents/PlugIns/TelegramShare.appex/Contents/MacOS/TelegramShare",
    "/Applications/Safari.app/Contents/MacOS/Safari",
    "/Applications/Яндекс Музыка.app/Contents/MacOS/Яндекс Музыка",
    "/System/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal",
    "/System/Applications/System Settings.app/Contents/MacOS/System Settings",
    "/Users/anna/Applications/Zoom.app/Contents/MacOS/zoom.us",
    "/Applications/Arc.app/Contents/MacOS/Arc",
    "/Applications/Docker.app/Contents/Library/Extensions/Docker Helper.appex/Contents/MacOS/Docker Helper",
]
TOOLS = [
    "/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/ssh", "/usr/bin/python3", "/bin/zsh", "/bin/bash",
    "/opt/homebrew/Cellar/python@3.12/3.12.7/Frameworks/Python.framework/Versions/3.12/bin/python3.12",
    "/Users/anna/.cargo/bin/rust-analyzer", "/Users/anna/go/bin/gopls", "/Users/anna/bin/xray", "/usr/bin/curl",
]
CODEX = ["/opt/homebrew/Caskroom/codex/0.46.0/bin/codex-code-mode-host", "/opt/homebrew/bin/codex"]

with open(__file__.rsplit("/", 3)[0] + "/tests/fixtures/process_tools/recorded/ps-user.txt") as recorded:
    lines = [line.rstrip("\n") for line in recorded]
pid = 2000
while len(lines) < 1999:
    roll = random.random()
    if roll < 0.55:
        path = random.choice(AGENTS)
    elif roll < 0.88:
        path = random.choice(APPS)
    elif roll < 0.995:
        path = random.choice(TOOLS)
    else:
        path = random.choice(CODEX)
    pid += random.randint(1, 40)
    lines.append(f"{pid:5d} {path}")
lines.append(f"{pid + 7:5d} codex")
print("\n".join(lines))
