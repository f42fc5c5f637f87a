"""What a program running as the user could do to the controller, which runs
as root, through everything within the user's reach: the working directory,
the bundle, the caller's environment. Each case is an attack that worked on
an earlier controller; none may work now. Run under dash and bash --posix
(TOVALK_SCRIPT_SHELL), like script_test."""

import json
import os
import socket
import threading
import time
import unittest

from script_test import WIFI, ControllerTest
from world import ANSWER_LIMIT, SING_BOX_DOC, WORDS, XRAY_BRIDGE_DOC, XRAY_SYSTEM_DOC, World, process_runs, wait_until

SING_BOX = "macos-sing-box-selected.json"
XRAY_SYSTEM = "macos-xray-system.json"
BRIDGE = "macos-xray-bridge.json"
REAL_XRAY = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.realpath(__file__))))), "..", "shared", "cores", "linux-amd64", "xray")


def hiding_log(document, member, target):
    """The document as text, with a "log" that only a reader which drops
    comments (as the cores do) sees: a checker that does not sees a "log"
    with a harmless value and a "dns" it already knows."""
    rest = {k: v for k, v in document.items() if k != "log"}
    return json.dumps(rest)[:-1] + ',"log":/*,"dns":{"y":*/{"' + member + '":"' + target + '"}}'


class Swapper:
    """Renames prepared files over `path` in turn, as fast as it can, until
    stopped."""

    def __init__(self, path, makers):
        self.path, self.makers, self.done = path, makers, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        index = 0
        while not self.done.is_set():
            temporary = f"{self.path}.swap-{index % 2}"
            try:
                os.remove(temporary)
            except FileNotFoundError:
                pass
            self.makers[index % len(self.makers)](temporary)
            os.replace(temporary, self.path)
            index += 1
            time.sleep(0.0005)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.thread.join(5)


def writer(text):
    def make(path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return make


class Takeovers(ControllerTest):
    def target(self, name="planted"):
        return os.path.join(self.world.base, name)

    def assert_no_run_read(self, member):
        read = [run for run in self.world.runs() if any(m.endswith(member) for m in run["members"])]
        self.assertEqual(read, [], f"a core read {member}")

    # 1. Comments hide a member from a checker that does not drop them.
    def test_members_hidden_in_comments_never_reach_a_core(self):
        world = self.world
        world.serve()
        cases = [
            ("sing-box log.output", "selected", SING_BOX, hiding_log(SING_BOX_DOC, "output", self.target())),
            ("Xray log.access", "system", XRAY_SYSTEM, hiding_log(XRAY_SYSTEM_DOC, "access", self.target())),
            ("bridge log.error", "bypass-xhttp", BRIDGE, hiding_log(XRAY_BRIDGE_DOC, "error", self.target())),
            ("a comment alone", "selected", SING_BOX, json.dumps(SING_BOX_DOC)[:-1] + '/* nothing */}'),
            ("experimental, written plainly", "selected", SING_BOX,
             json.dumps({**SING_BOX_DOC, "experimental": {"clash_api": {"external_ui": "/",
                                                                         "external_controller": "127.0.0.1:9"}}})),
        ]
        for name, word, file, text in cases:
            with self.subTest(name):
                world.prepare(word)
                world.write(file, text)
                answer, _ = world.command("start")
                self.assertTrue(answer.startswith("error\n"), answer)
                self.assertIn(f"Конфигурация VPN ({file})", answer)
                self.assertEqual(world.runs(), [])
                self.assertFalse(os.path.lexists(self.target()))
                self.assert_down()

    # 2. The document checked is the document run, however fast it is swapped.
    def test_a_document_swapped_during_starts_never_runs_unchecked(self):
        world = self.world
        world.serve()
        hostile = dict(SING_BOX_DOC, log={"output": self.target()})
        clean_text = json.dumps(SING_BOX_DOC)
        world.prepare("selected")
        answers = []
        with Swapper(world.path(SING_BOX), [writer(clean_text), writer(json.dumps(hostile))]):
            for _ in range(24):
                answers.append(world.command("start")[0])
                self.assertEqual(world.command("stop")[0], "ok\n")
        self.assertTrue(any(a == "ok\n" for a in answers), answers)
        self.assertTrue(any("/log/output" in a for a in answers), answers)
        self.assert_no_run_read("/log/output")
        self.assertFalse(os.path.lexists(self.target()))
        self.assert_down()

    # 3. Root runs its own copies, never the bundle's programs.
    def test_a_core_replaced_in_the_bundle_while_serving_never_runs(self):
        world = self.world
        world.serve()
        marker = self.target("replaced-core-ran")
        for core in ("sing-box", "xray"):
            path = os.path.join(world.macos, core)
            os.replace(path, path + ".orig")
            with open(path, "w", encoding="utf-8") as f:
                f.write(f"#!/bin/sh\necho \"$@\" >> '{marker}'\nexec '{path}.orig' \"$@\"\n")
            os.chmod(path, 0o755)
        for word in ("selected", "selected-xhttp"):
            with self.subTest(word):
                self.assertEqual(self.start(word)[0], "ok\n")
                self.assertEqual(world.command("stop")[0], "ok\n")
        self.assertFalse(os.path.exists(marker))
        state = world.state_dir()
        self.assertEqual({os.path.dirname(run["program"]) for run in world.runs()}, {state})
        self.assert_down()

    # 4. A DNS record in the working directory is a report, never read.
    def test_a_planted_dns_record_changes_no_dns(self):
        world = self.world
        world.write("macos-dns-state", f"tovalk-dns-state 1\nkey State:/Network/Service/{WIFI}/DNS 192.168.1.1\n"
                                       "add ServerAddresses * 127.0.0.1\nadd SearchDomains * evil.example\n"
                                       "add ServerPort # 5353\nend\n")
        world.serve()
        self.assertEqual(world.store(), world.original_store)
        self.assertEqual(self.start("selected")[0], "ok\n")
        world.write("macos-dns-state", f"tovalk-dns-state 1\nkey State:/Network/Service/{WIFI}/DNS 172.19.0.2\n"
                                       "add ServerAddresses * 127.0.0.1\nadd SearchDomains * evil.example\nend\n")
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assert_down()

    # 5. The controller never leaves with the tunnel up.
    def test_the_ready_file_removed_or_rewritten_takes_the_tunnel_down(self):
        cases = [("removed", lambda w: os.remove(w.path("macos-controller.ready"))),
                 ("rewritten", lambda w: w.write("macos-controller.ready", "1 2\n"))]
        for name, change in cases:
            with self.subTest(name):
                world = World()
                self.addCleanup(world.close)
                world.serve()
                self.assertEqual(self.start_in(world, "selected-xhttp"), "ok\n")
                change(world)
                self.assertTrue(wait_until(lambda: world.controller.poll() is not None, 5), "still serving")
                self.assertTrue(wait_until(lambda: not world.running_cores(), 5), world.running_cores())
                self.assert_down(world)

    @staticmethod
    def start_in(world, word):
        world.prepare(word)
        return world.command("start")[0]

    # 6. The pid files are reports: rewriting them changes what stop ends not at all.
    def test_a_rewritten_pid_file_does_not_keep_the_core_alive(self):
        world = self.world
        world.serve()
        for word in ("system", "bypass-xhttp"):
            with self.subTest(word):
                self.assertEqual(self.start(word)[0], "ok\n")
                for name in WORDS[word][1]:
                    world.write(name, "1\n")
                self.assertEqual(world.command("stop")[0], "ok\n")
                self.assert_down()

    # 7. Nothing of the caller's environment runs as root.
    def test_functions_in_the_callers_environment_never_run(self):
        world = self.world
        marker = self.target("function-ran")
        body = f"() {{ echo \"$0\" >> '{marker}'; }}"
        caller = dict(os.environ, **{f"BASH_FUNC_{name}%%": body for name in
                                     ("umask", "printf", "read", "kill", "wait", "cd", "test", "echo", "command")})
        world.serve(environment=caller)
        self.assertEqual(self.start("selected")[0], "ok\n")
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assertFalse(os.path.exists(marker))
        self.assert_down()

    # 8. Every read is bounded: large files are refused at once.
    def test_large_files_are_refused_within_two_seconds(self):
        world = self.world
        world.serve()

        def sparse(path):
            with open(path, "wb") as f:
                f.truncate(2 << 30)

        cases = [("2 MB of line feeds as a document", SING_BOX, writer("\n" * (2 << 20)), "повреждена"),
                 ("a sparse 2 GB line as a document", SING_BOX, sparse, "повреждена"),
                 ("a sparse 2 GB line as the routing mode", "macos-routing-mode", sparse, "Не найден режим VPN")]
        for name, file, make, message in cases:
            with self.subTest(name):
                world.prepare("selected")
                make(world.path(file))
                answer, taken = world.command("start", limit=2.0)
                self.assertIn(message, answer)
                self.assertLess(taken, 2.0)
                os.remove(world.path(file))
                self.assertEqual(world.runs(), [])
        self.assertEqual(self.start("selected")[0], "ok\n")
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assert_down()

    # 9. A pipe at a name the controller reads never makes it wait.
    def test_pipes_at_every_name_it_reads_never_hang_it(self):
        world = self.world
        for name in ("windows-vpn.pid", "macos-selected-apps.pid", "macos-xray-bridge.pid", "windows-xray-bridge.pid",
                     "macos-dns-state"):
            os.mkfifo(world.path(name))
        world.serve()
        self.assertEqual(world.command("stop")[0], "ok\n")
        for name in ("macos-routing-mode", SING_BOX, BRIDGE):
            with self.subTest(f"a pipe as {name}"):
                world.prepare("selected-xhttp")
                os.remove(world.path(name))
                os.mkfifo(world.path(name))
                self.assertTrue(world.command("start", limit=5.0)[0].startswith("error\n"))
                os.remove(world.path(name))
        # Swapped in between a look and a use.
        world.prepare("selected-xhttp")
        text = json.dumps(XRAY_BRIDGE_DOC)
        with Swapper(world.path(BRIDGE), [writer(text), os.mkfifo]), \
                Swapper(world.path("macos-routing-mode"), [writer("selected-xhttp\n"), os.mkfifo]):
            for _ in range(20):
                world.command("start", limit=5.0)
                self.assertEqual(world.command("stop", limit=5.0)[0], "ok\n")
        # The ready file: the controller no longer finds its own, and leaves.
        os.remove(world.path("macos-controller.ready"))
        os.mkfifo(world.path("macos-controller.ready"))
        self.assertTrue(wait_until(lambda: world.controller.poll() is not None, 5), "still serving")
        self.assert_down()

    # 10. Only the cores this controller started are ever signalled.
    def test_a_pid_file_naming_another_folders_core_leaves_it_alone(self):
        other = World()
        self.addCleanup(other.close)
        other.serve()
        self.assertEqual(self.start_in(other, "selected"), "ok\n")
        foreign = other.running_cores()
        self.assertEqual(len(foreign), 1)
        world = self.world
        world.write("macos-selected-apps.pid", f"{foreign[0]}\n")
        world.serve()
        self.assertEqual(self.start("system")[0], "ok\n")
        world.write("macos-selected-apps.pid", f"{foreign[0]}\n")
        self.assertEqual(world.command("stop")[0], "ok\n")
        time.sleep(0.3)
        self.assertTrue(process_runs(foreign[0]))
        self.assertEqual(other.interfaces(), ["utun9"])
        self.assertEqual(other.command("stop")[0], "ok\n")


class RealXray(ControllerTest):
    """The real Xray as the fake Mac's Xray, for the XHTTP bridge."""

    def setUp(self):
        if not os.path.exists(REAL_XRAY):
            self.skipTest(f"no real Xray at {os.path.normpath(REAL_XRAY)} (see shared/cores/README.md)")
        self.world = World(xray=REAL_XRAY)
        self.addCleanup(self.world.close)

    def bridge(self, port):
        document = json.loads(json.dumps(XRAY_BRIDGE_DOC))
        document["inbounds"][0]["port"] = port
        document["outbounds"] = [{
            "tag": "selected-app-vpn", "protocol": "vless", "targetStrategy": "UseIPv4",
            "settings": {"address": "127.0.0.1", "port": 9, "id": "5783a3e7-e373-51cd-8642-c83782b807c5",
                         "encryption": "none"},
            "streamSettings": {"network": "xhttp", "security": "tls",
                               "tlsSettings": {"serverName": "vpn.example", "fingerprint": "chrome",
                                               "allowInsecure": False},
                               "xhttpSettings": {"path": "/xh", "host": "vpn.example", "mode": "auto"}}}]
        return document

    def test_a_log_hidden_in_a_comment_never_makes_xray_write(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        world = self.world
        world.serve()
        # The bridge with its access log hidden in a comment, which Xray reads: refused.
        target = os.path.join(world.base, "access.log")
        world.prepare("selected-xhttp")
        world.write(BRIDGE, hiding_log(self.bridge(port), "access", target))
        answer, _ = world.command("start")
        self.assertTrue(answer.startswith("error\n"), answer)
        time.sleep(0.5)
        self.assertFalse(os.path.lexists(target))
        # As the client writes it, the bridge comes up: the real Xray checks and runs root's copy.
        world.prepare("selected-xhttp")
        world.write(BRIDGE, json.dumps(self.bridge(port)))
        self.assertEqual(world.command("start")[0], "ok\n")
        bridge = int(world.read("macos-xray-bridge.pid"))
        self.assertEqual(world.command_line(bridge)[:3], [os.path.join(world.state_dir(), "xray"), "run", "-c"])
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assertFalse(process_runs(bridge))
        self.assert_down()


if __name__ == "__main__":
    unittest.main()
