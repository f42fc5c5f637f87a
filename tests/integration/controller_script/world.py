"""A Mac on this machine for the controller script: a fake root of macOS
programs (tests/fixtures/macos/make_root.py), the script installed beside the
fake cores, and a working directory whose path carries a space, quotes and
Cyrillic letters, and a folder that stands for /var/run, where the script
makes root's own folder. The script's shell comes from TOVALK_SCRIPT_SHELL
("dash" or "bash-posix"; "sh" by default); TOVALK_CONTROLLER_SCRIPT names
another version of the script to run the suite against (an earlier one, to
see a case fail there)."""

import copy
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
FIXTURES = os.path.join(REPO, "tests", "fixtures")
MAKE_ROOT = os.path.join(FIXTURES, "macos", "make_root.py")
FAKE_MACOS = os.path.join(FIXTURES, "macos", "fake_macos.py")
SHELL = os.environ.get("TOVALK_SCRIPT_SHELL", "sh")
SCRIPT = os.environ.get("TOVALK_CONTROLLER_SCRIPT")
APP_ID = "com.zorvan.vpn"

STATE_FILES = ["macos-selected-apps.pid", "macos-xray-bridge.pid", "macos-dns-state", "windows-vpn.pid",
               "windows-xray-bridge.pid"]
# Every wait of the tests ends here at the latest: the client's answer limit.
ANSWER_LIMIT = 15.0

SING_BOX_DOC = {
    "dns": {"final": "secure-vpn-dns", "reverse_mapping": False, "strategy": "ipv4_only",
            "servers": [{"tag": "bootstrap", "type": "local"},
                        {"path": "/dns-query", "server": "1.1.1.1", "server_port": 443, "tag": "secure-vpn-dns",
                         "tls": {"enabled": True, "server_name": "one.one.one.one"}, "type": "https"}]},
    "inbounds": [{"address": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"], "auto_route": True,
                  "interface_name": "utun9", "mtu": 1500, "stack": "system", "strict_route": True,
                  "tag": "tun-in", "type": "tun"}],
    "log": {"disabled": True},
    "outbounds": [{"domain_resolver": {"server": "bootstrap", "strategy": "ipv4_only"}, "password": "secret",
                   "server": "127.0.0.1", "server_port": 8443, "tag": "selected-app-vpn",
                   "tls": {"enabled": True, "server_name": "hy.example.net"}, "type": "hysteria2"},
                  {"tag": "direct", "type": "direct"}],
    "route": {"auto_detect_interface": True, "final": "direct",
              "rules": [{"action": "sniff"}, {"action": "hijack-dns", "protocol": "dns"},
                        {"action": "route", "outbound": "selected-app-vpn",
                         "process_path_regex": ["^/Applications/Safari\\.app/Contents/.*$"]}]},
}
# What the client writes for sing-box behind the XHTTP bridge: the bridge's
# SOCKS proxy as its outbound, and the bridge's own connections sent direct.
SING_BOX_BRIDGED_DOC = copy.deepcopy(SING_BOX_DOC)
SING_BOX_BRIDGED_DOC["outbounds"][0] = {
    "domain_resolver": {"server": "bootstrap", "strategy": "ipv4_only"}, "password": "p", "server": "127.0.0.1",
    "server_port": 40123, "tag": "selected-app-vpn", "type": "socks", "username": "tovalk", "version": "5"}
SING_BOX_BRIDGED_DOC["route"]["rules"].insert(
    0, {"action": "route", "outbound": "direct", "process_path": ["/Applications/Tovalk VPN.app/Contents/xray"]})
XRAY_SYSTEM_DOC = {
    "dns": {"disableCache": False, "queryStrategy": "UseIPv4", "tag": "dns-query",
            "servers": [{"address": "tcp://1.1.1.1:53", "queryStrategy": "UseIPv4"}]},
    "inbounds": [{"protocol": "tun", "settings": {"autoOutboundsInterface": "auto",
                                                  "autoSystemRoutingTable": ["0.0.0.0/0", "::/0"],
                                                  "gateway": ["172.20.0.1/30"], "mtu": 1500, "name": "utun20"},
                  "sniffing": {"destOverride": ["http", "tls", "quic"], "enabled": True, "routeOnly": True},
                  "tag": "tun-in"}],
    "log": {"loglevel": "none"},
    "outbounds": [{"protocol": "vless", "settings": {"address": "127.0.0.1", "port": 443},
                   "streamSettings": {"network": "raw", "security": "reality"}, "tag": "selected-app-vpn"},
                  {"protocol": "dns", "settings": {}, "tag": "dns-out"},
                  {"protocol": "freedom", "settings": {}, "tag": "direct"}],
    "routing": {"domainStrategy": "IPIfNonMatch",
                "rules": [{"inboundTag": ["tun-in"], "network": "tcp,udp", "outboundTag": "dns-out", "port": 53,
                           "type": "field"}]},
}
XRAY_BRIDGE_DOC = {
    "inbounds": [{"listen": "127.0.0.1", "port": 40123, "protocol": "socks", "tag": "local-in",
                  "settings": {"accounts": [{"pass": "p", "user": "tovalk"}], "auth": "password",
                               "ip": "127.0.0.1", "udp": True}}],
    "log": {"loglevel": "none"},
    "outbounds": [{"protocol": "vless", "settings": {"address": "127.0.0.1", "port": 8443},
                   "streamSettings": {"network": "xhttp", "xhttpSettings": {"path": "/xh"}},
                   "tag": "selected-app-vpn"}],
}

# Routing word -> (core documents the client writes, pid files while up,
# interface, the tunnel's DNS address, tunnel core runs as (kind, file)).
WORDS = {
    "system": ({"macos-xray-system.json": XRAY_SYSTEM_DOC}, ["windows-vpn.pid"], "utun20", "172.20.0.2",
               [("xray-system", "macos-xray-system.json")]),
    "system-singbox": ({"macos-sing-box-selected.json": SING_BOX_DOC}, ["macos-selected-apps.pid"], "utun9",
                       "172.19.0.2", [("sing-box", "macos-sing-box-selected.json")]),
    "selected": ({"macos-sing-box-selected.json": SING_BOX_DOC}, ["macos-selected-apps.pid"], "utun9",
                 "172.19.0.2", [("sing-box", "macos-sing-box-selected.json")]),
    "bypass": ({"macos-sing-box-selected.json": SING_BOX_DOC}, ["macos-selected-apps.pid"], "utun9",
               "172.19.0.2", [("sing-box", "macos-sing-box-selected.json")]),
    "selected-xhttp": ({"macos-sing-box-selected.json": SING_BOX_BRIDGED_DOC,
                        "macos-xray-bridge.json": XRAY_BRIDGE_DOC},
                       ["macos-selected-apps.pid", "macos-xray-bridge.pid"], "utun9", "172.19.0.2",
                       [("xray-bridge", "macos-xray-bridge.json"), ("sing-box", "macos-sing-box-selected.json")]),
    "bypass-xhttp": ({"macos-sing-box-selected.json": SING_BOX_BRIDGED_DOC,
                      "macos-xray-bridge.json": XRAY_BRIDGE_DOC},
                     ["macos-selected-apps.pid", "macos-xray-bridge.pid"], "utun9", "172.19.0.2",
                     [("xray-bridge", "macos-xray-bridge.json"), ("sing-box", "macos-sing-box-selected.json")]),
}


def wait_until(condition, limit=ANSWER_LIMIT, step=0.02):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def process_runs(pid):
    """Alive and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class World:
    def __init__(self, perl=True, script=None, xray=None):
        self.base = tempfile.mkdtemp(prefix="tovalk-controller-")
        os.chmod(self.base, 0o755)
        self.root = os.path.join(self.base, "root")
        self.state_root = os.path.join(self.base, "var-run")
        self.resources = os.path.join(self.base, "Ресурсы")
        self.work = os.path.join(self.base, "Данные 'x' \"y\"", "runtime")
        os.makedirs(self.work, mode=0o700)
        script = script or SCRIPT
        args = [MAKE_ROOT, self.root, self.resources, "--shell", SHELL, "--state-root", self.state_root] \
            + ([] if perl else ["--no-perl"]) + (["--script", script] if script else []) \
            + (["--xray", xray] if xray else [])
        subprocess.run(args, check=True)
        self.macos = os.path.join(self.resources, "resources", "macos")
        self.script = os.path.join(self.macos, "macos-vpn.sh")
        self.controllers = []
        self.clients = []
        self.counter = 0
        self.original_store = self.store()

    # --- the client's side of the files ---------------------------------

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        data = data if isinstance(data, bytes) else data.encode()
        temporary = self.path(name + ".test-tmp")
        with open(temporary, "wb") as f:
            f.write(data)
        os.replace(temporary, self.path(name))

    def read(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return f.read()

    def prepare(self, word, documents=None):
        for name, document in (documents or WORDS[word][0]).items():
            self.write(name, json.dumps(document, indent=2) + "\n")
        self.write("macos-routing-mode", word + "\n")

    def state_dir(self, uid=None):
        """Root's own folder for the client's user."""
        return os.path.join(self.state_root, f"{APP_ID}.{os.getuid() if uid is None else uid}")

    def new_client(self, user=None):
        args = ["sleep", "600"]
        if user is not None:
            args = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + args
        client = subprocess.Popen(args)
        self.clients.append(client)
        return client

    def serve(self, client=None, environment=None):
        """Starts `serve` for a client and waits for its ready file."""
        client = client or self.new_client()
        ready = self.path("macos-controller.ready")
        if os.path.lexists(ready):
            os.remove(ready)
        controller = subprocess.Popen([self.script, "serve", self.work, str(client.pid)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
        self.controllers.append(controller)
        expected = f"{client.pid} {controller.pid}\n"
        assert wait_until(lambda: (os.path.exists(ready) and self.read("macos-controller.ready") == expected)
                          or controller.poll() is not None), "no ready file"
        assert controller.poll() is None, f"serve ended: {controller.stderr.read().decode()}"
        self.client = client
        self.controller = controller
        return controller

    def next_id(self):
        self.counter += 1
        return f"{self.client.pid}-{time.time_ns() + self.counter}"

    def send_raw(self, data):
        self.write("macos-controller.command", data)

    def command(self, word, limit=ANSWER_LIMIT):
        """Sends a command and returns (answer text, seconds taken)."""
        command_id = self.next_id()
        started = time.monotonic()
        self.send_raw(f"{command_id} {word}\n")
        response = self.path("macos-controller.response." + command_id)
        assert wait_until(lambda: os.path.exists(response), limit), f"no answer to {word} within {limit} s"
        taken = time.monotonic() - started
        with open(response, encoding="utf-8") as f:
            text = f.read()
        os.remove(response)
        return text, taken

    def status(self, user=None):
        args = [self.script, "status", self.work]
        if user:
            args = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + args
        return subprocess.run(args, capture_output=True, text=True, timeout=ANSWER_LIMIT)

    # --- what the fakes saw ---------------------------------------------

    def store(self):
        with open(os.path.join(self.root, "fake-macos", "dynamic-store.json"), encoding="utf-8") as f:
            return json.load(f)

    def dns(self):
        return {k: v for k, v in self.store().items() if k.endswith("/DNS")}

    def interfaces(self):
        """The names of the TUN interfaces up: a core wrote its pid under the
        name and runs, or a holder of another interface of that name written
        beside it (NAME.ANYTHING, see fake_net.py) runs."""
        folder = os.path.join(self.root, "fake-macos", "interfaces")
        up = set()
        for entry in sorted(os.listdir(folder)):
            try:
                with open(os.path.join(folder, entry), encoding="utf-8") as f:
                    if any(process_runs(int(line.split()[0])) for line in f.read().splitlines() if line.strip()):
                        up.add(entry.split(".")[0])
            except (OSError, ValueError):
                pass
        return sorted(up)

    def runs(self):
        try:
            with open(os.path.join(self.macos, "fake-core-runs.log"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if '"tunnel"' in line]
        except FileNotFoundError:
            return []

    def running_cores(self):
        return [run["pid"] for run in self.runs() if process_runs(run["pid"])]

    @staticmethod
    def children(pid):
        try:
            with open(f"/proc/{pid}/task/{pid}/children", encoding="utf-8") as f:
                return [int(child) for child in f.read().split()]
        except FileNotFoundError:
            return []

    @staticmethod
    def command_line(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return [part.decode(errors="replace") for part in f.read().split(b"\0") if part]
        except FileNotFoundError:
            return []

    @staticmethod
    def environment_value(pid, name):
        with open(f"/proc/{pid}/environ", "rb") as f:
            for entry in f.read().split(b"\0"):
                if entry.startswith(name.encode() + b"="):
                    return entry.split(b"=", 1)[1].decode()
        return None

    def state_files(self):
        return [name for name in STATE_FILES if os.path.lexists(self.path(name))]

    def steer(self, modes):
        path = os.path.join(self.macos, "fake-tunnel.json")
        with open(path, encoding="utf-8") as f:
            steering = json.load(f)
        steering["modes"] = modes
        with open(path, "w", encoding="utf-8") as f:
            json.dump(steering, f)

    def restart_machine(self):
        subprocess.run([FAKE_MACOS, "restart", self.root], check=True)

    def configd(self, *event):
        """What configd does behind the controller's back (see fake_macos.py)."""
        subprocess.run([FAKE_MACOS, *event[:1], self.root, *event[1:]], check=True)

    def resolver(self):
        """The system's resolver as IPMonitor picks it: {"service", "servers"}."""
        result = subprocess.run([FAKE_MACOS, "resolver", self.root], check=True, capture_output=True, text=True)
        return json.loads(result.stdout)

    def close(self):
        for process in self.controllers + self.clients:
            if process.poll() is None:
                process.kill()
            process.wait()
        for pid in self.running_cores():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.base, ignore_errors=True)
