"""The controller script as root runs it on a Mac, on this machine: every
routing word, the failures of a start, the client's and the controller's
deaths, planted links, malformed commands, refused core documents and the
unprivileged status. Run under dash and bash --posix (TOVALK_SCRIPT_SHELL)."""

import copy
import json
import os
import signal
import subprocess
import threading
import time
import unittest

from world import ANSWER_LIMIT, SING_BOX_DOC, WORDS, XRAY_BRIDGE_DOC, XRAY_SYSTEM_DOC, World, process_runs, wait_until

WIFI = "6C1F3A2B-0001-4000-8000-00000000A001"
ETHERNET = "6C1F3A2B-0002-4000-8000-00000000A002"
BLUETOOTH = "6C1F3A2B-0003-4000-8000-00000000A003"
# The network service the controller publishes the tunnel as.
TUNNEL_SERVICE = "5F0C3A52-7E1B-4D6A-9B8E-3C2D1A0F9E47"


class ControllerTest(unittest.TestCase):
    perl = True

    def setUp(self):
        self.world = World(perl=self.perl)
        self.addCleanup(self.world.close)

    def assert_down(self, world=None):
        """Nothing of a session left: no core, no state file, no interface,
        every service's DNS exactly as before."""
        world = world or self.world
        self.assertTrue(wait_until(lambda: not world.running_cores(), 10), world.running_cores())
        self.assertEqual(world.state_files(), [])
        self.assertEqual(world.interfaces(), [])
        self.assertEqual(world.store(), world.original_store)

    def assert_redirected(self, address):
        """The system resolves through the tunnel, and no service's own keys
        were written."""
        self.assertEqual(self.world.resolver(), {"service": TUNNEL_SERVICE, "servers": [address]})
        original = self.world.original_store
        self.assertEqual({k: v for k, v in self.world.store().items() if TUNNEL_SERVICE not in k}, original)

    def start(self, word, documents=None):
        self.world.prepare(word, documents)
        return self.world.command("start")


class Sessions(ControllerTest):
    def test_every_routing_word_comes_up_and_goes_down(self):
        world = self.world
        world.serve()
        for word, (documents, pid_files, interface, address, cores) in WORDS.items():
            with self.subTest(word=word):
                before = len(world.runs())
                answer, _ = self.start(word)
                self.assertEqual(answer, "ok\n")
                runs = world.runs()[before:]
                self.assertEqual(sorted((r["kind"], r["file"]) for r in runs), sorted(cores))
                # Root's copies of the cores, on root's copies of the documents, in root's folder.
                state = world.state_dir()
                self.assertEqual({(r["cwd"], os.path.dirname(r["path"]), os.path.dirname(r["program"]))
                                  for r in runs}, {(state, state, state)})
                self.assertEqual(sorted(world.state_files()), sorted(pid_files + ["macos-dns-state"]))
                self.assertEqual(sorted(int(world.read(f)) for f in pid_files), sorted(r["pid"] for r in runs))
                self.assertEqual(world.interfaces(), [interface])
                self.assert_redirected(address)
                self.assertEqual(world.status().returncode, 0)

                answer, _ = world.command("stop")
                self.assertEqual(answer, "ok\n")
                self.assert_down()
                self.assertEqual(world.status().returncode, 3)

    def test_a_start_replaces_a_running_session(self):
        world = self.world
        world.serve()
        self.assertEqual(self.start("system")[0], "ok\n")
        # One answer for a stop and a start: with the Python stand-ins of the
        # macOS tools that is more than the client's bound on a loaded
        # machine, which the single-step cases hold to.
        world.prepare("selected")
        self.assertEqual(world.command("start", 2 * ANSWER_LIMIT)[0], "ok\n")
        self.assertEqual(len(world.running_cores()), 1)
        self.assertEqual(world.interfaces(), ["utun9"])
        self.assert_redirected("172.19.0.2")
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assert_down()

    def test_a_stop_with_nothing_running_answers_ok(self):
        self.world.serve()
        self.assertEqual(self.world.command("stop")[0], "ok\n")
        self.assert_down()

    def test_a_core_that_ignores_term_is_killed_on_stop(self):
        world = self.world
        world.serve()
        world.steer({"sing-box": "ignore-term"})
        self.assertEqual(self.start("bypass")[0], "ok\n")
        answer, taken = world.command("stop")
        self.assertEqual(answer, "ok\n")
        self.assertLess(taken, ANSWER_LIMIT)
        self.assert_down()

    def test_a_stop_waits_for_its_own_interface_not_for_one_that_takes_the_name(self):
        """While the stop runs, another program's interface holds the name
        beside ours, which the kernel is still taking down after its core
        ended (both stand-ins in the fake interface list, see fake_net.py):
        the stop answers ok once ours is gone, not before, and not only once
        the other one is; when ours stays, it fails."""
        world = self.world
        world.serve()
        folder = os.path.join(world.root, "fake-macos", "interfaces")
        for word, name, ours_goes_after in (("selected", "utun9", 0.5), ("system", "utun20", 0.5),
                                            ("bypass", "utun9", None)):
            with self.subTest(word, ours_goes_after=ours_goes_after):
                self.assertEqual(self.start(word)[0], "ok\n")
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    core = int(f.read())
                detaching = subprocess.Popen(["sleep", "600"])
                stranger = subprocess.Popen(["sleep", "600"])
                for process in (detaching, stranger):
                    self.addCleanup(process.wait)
                    self.addCleanup(process.kill)
                # Our interface, its index the core's, kept listed by the
                # stand-in of the kernel's detach; the stranger's of its own.
                with open(os.path.join(folder, name + ".detaching"), "w", encoding="utf-8") as f:
                    f.write(f"{detaching.pid} {core}\n")
                with open(os.path.join(folder, name + ".stranger"), "w", encoding="utf-8") as f:
                    f.write(f"{stranger.pid}\n")
                gone_at = []

                def ours_goes():
                    detaching.kill()
                    gone_at.append(time.monotonic())

                timer = threading.Timer(ours_goes_after or 0, ours_goes)
                self.addCleanup(timer.cancel)
                sent = time.monotonic()
                if ours_goes_after is not None:
                    timer.start()
                answer, taken = world.command("stop")
                if ours_goes_after is None:
                    self.assertEqual(answer, "error\nИнтерфейс туннеля не исчез после отключения VPN.\n"
                                             "Перезагрузите компьютер, если сеть не работает.\n")
                    self.assertIsNone(detaching.poll())
                    ours_goes()
                else:
                    self.assertEqual(answer, "ok\n")
                    self.assertTrue(gone_at and gone_at[0] <= sent + taken, (gone_at, sent + taken))
                # The other program's interface is left as it was.
                self.assertIsNone(stranger.poll())
                self.assertEqual(world.interfaces(), [name])
                with open(os.path.join(folder, name + ".stranger"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), f"{stranger.pid}\n")
                self.assertEqual(world.state_files(), [])
                self.assertEqual(world.store(), world.original_store)
                stranger.kill()
                stranger.wait()
                detaching.wait()
                for entry in (".detaching", ".stranger"):
                    os.remove(os.path.join(folder, name + entry))
        self.assertEqual(self.start("selected")[0], "ok\n")
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assert_down()


class FailedStarts(ControllerTest):
    def test_each_failure_is_answered_with_its_stage_and_leaves_nothing(self):
        cases = [
            ("sing-box fails to start", "selected", {"sing-box": "fail"},
             "Ядро sing-box завершилось при запуске, не подняв туннель."),
            ("Xray fails to start", "system", {"xray-system": "fail"},
             "Ядро xray завершилось при запуске, не подняв туннель."),
            ("the bridge fails to start", "selected-xhttp", {"xray-bridge": "fail"},
             "Мост XHTTP (Xray) завершился при запуске."),
            ("the core exits once the tunnel is up", "bypass", {"sing-box": "exit-on-dns"},
             "Ядро sing-box завершилось сразу после подключения."),
            ("the interface never appears", "system-singbox", {"sing-box": "no-interface"},
             "Интерфейс туннеля utun9 не появился за 5 секунд"),
            ("the interface never appears and TERM is ignored", "system", {"xray-system": "no-interface"},
             "Интерфейс туннеля utun20 не появился за 5 секунд"),
        ]
        world = self.world
        world.serve()
        for name, word, modes, message in cases:
            with self.subTest(name):
                world.steer(modes)
                answer, taken = self.start(word)
                self.assertTrue(answer.startswith("error\n"), answer)
                self.assertIn(message, answer)
                self.assertIn("Попробуйте подключиться ещё раз", answer)
                self.assertLess(taken, ANSWER_LIMIT)
                self.assert_down()
                self.assertEqual(world.status().returncode, 3)
        world.steer({})
        self.assertEqual(self.start("selected")[0], "ok\n")

    def test_refused_documents_start_no_core(self):
        def with_member(document, path, value):
            document = copy.deepcopy(document)
            target = document
            for key in path[:-1]:
                target = target[key]
            target[path[-1]] = value
            return document

        sing_box = "macos-sing-box-selected.json"
        cases = [
            ("sing-box log output", "selected", sing_box, with_member(SING_BOX_DOC, ["log", "output"], "/tmp/x.log"),
             "/log/output"),
            ("an upper-case spelling", "selected", sing_box, with_member(SING_BOX_DOC, ["log", "OUTPUT"], "/tmp/x"),
             "/log/OUTPUT"),
            ("a cache file", "bypass", sing_box,
             with_member(SING_BOX_DOC, ["experimental"], {"cache_file": {"enabled": True, "path": "/etc/x.db"}}),
             "/experimental"),
            ("a local rule set", "selected", sing_box,
             with_member(SING_BOX_DOC, ["route", "rule_set"], [{"type": "local", "path": "/etc/x"}]),
             "/route/rule_set"),
            ("an external controller", "selected", sing_box,
             with_member(SING_BOX_DOC, ["route", "external_controller"], "127.0.0.1:9090"),
             "/route/external_controller"),
            ("a hosts file as DNS server", "selected", sing_box,
             with_member(SING_BOX_DOC, ["dns", "servers"], [{"type": "hosts", "tag": "h"}]),
             "/dns/servers/0/type"),
            ("a certificate file", "system-singbox", sing_box,
             with_member(SING_BOX_DOC, ["outbounds"], [{**SING_BOX_DOC["outbounds"][0],
                                                        "tls": {"enabled": True, "certificate_path": "/x"}}]),
             "/outbounds/0/tls/certificate_path"),
            ("Xray access log", "system", "macos-xray-system.json",
             with_member(XRAY_SYSTEM_DOC, ["log", "access"], "/var/log/x"), "/log/access"),
            ("Xray API", "system", "macos-xray-system.json", with_member(XRAY_SYSTEM_DOC, ["api"], {"tag": "api"}),
             "/api"),
            ("Xray external asset", "system", "macos-xray-system.json",
             with_member(XRAY_SYSTEM_DOC, ["routing", "rules"], [{"domain": ["ext:/etc/passwd:x"], "type": "field"}]),
             "/routing/rules/0/domain"),
            ("a bridge listening on a path", "selected-xhttp", "macos-xray-bridge.json",
             with_member(XRAY_BRIDGE_DOC, ["inbounds"], [{**XRAY_BRIDGE_DOC["inbounds"][0], "listen": "/tmp/s"}]),
             "/inbounds/0/listen"),
        ]
        escaped = json.dumps(SING_BOX_DOC).replace('"disabled"', '"\\u006futput": "/tmp/y", "disabled"', 1)
        world = self.world
        world.serve()
        # A name spelled with escapes is the name it decodes to.
        for name, word, file, document, where in cases + [("a \\u-escaped name", "selected", sing_box, None,
                                                            "/log/output")]:
            with self.subTest(name):
                documents = dict(WORDS[word][0])
                if document is None:
                    world.prepare(word, documents)
                    world.write(sing_box, escaped)
                    answer, _ = world.command("start")
                else:
                    documents[file] = document
                    answer, _ = self.start(word, documents)
                self.assertTrue(answer.startswith("error\n"), answer)
                self.assertIn(f"недопустимый параметр {where}:", answer)
                self.assertEqual(world.runs(), [])
                self.assert_down()

    def test_services_dns_settings_of_any_form_are_left_as_they_are(self):
        world = self.world
        store_path = os.path.join(world.root, "fake-macos", "dynamic-store.json")
        store = world.store()
        # Values that no "d.add" line could write back: the controller never writes them.
        store[f"Setup:/Network/Service/{WIFI}/DNS"] = {"SearchDomains": ["my home"], "ServerAddresses": ["1.0.0.1"]}
        store[f"State:/Network/Service/{ETHERNET}/DNS"] = {"ServerAddresses": ["10.0.0.1"], "Nested": {"a": [1]}}
        with open(store_path, "w", encoding="utf-8") as f:
            json.dump(store, f)
        world.original_store = world.store()
        world.serve()
        self.assertEqual(self.start("selected")[0], "ok\n")
        self.assert_redirected("172.19.0.2")
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assert_down()

    def test_an_interface_name_taken_by_another_program_refuses_the_start(self):
        world = self.world
        world.serve()
        for word, name in (("selected", "utun9"), ("system", "utun20"), ("bypass-xhttp", "utun9")):
            with self.subTest(word):
                stranger = subprocess.Popen(["sleep", "600"])
                self.addCleanup(stranger.wait)
                self.addCleanup(stranger.kill)
                marker = os.path.join(world.root, "fake-macos", "interfaces", name)
                with open(marker, "w", encoding="utf-8") as f:
                    f.write(f"{stranger.pid}\n")
                answer, _ = self.start(word)
                self.assertEqual(answer, f"error\nИнтерфейс {name} уже занят другой программой (другим VPN или "
                                         "частным узлом iCloud): ядро не запущено.\nОтключите её и подключитесь "
                                         "снова.\n")
                self.assertEqual(world.runs(), [])
                self.assertTrue(process_runs(stranger.pid))
                with open(marker, encoding="utf-8") as f:
                    self.assertEqual(f.read(), f"{stranger.pid}\n")
                self.assertEqual(world.store(), world.original_store)
                self.assertEqual(world.state_files(), [])
                stranger.kill()
                stranger.wait()
        self.assertEqual(self.start("system")[0], "ok\n")
        self.assertEqual(world.command("stop")[0], "ok\n")

    def test_a_missing_or_unknown_mode(self):
        world = self.world
        world.serve()
        world.prepare("selected")
        world.write("macos-routing-mode", "everything\n")
        self.assertIn("Неизвестный режим VPN", world.command("start")[0])
        os.remove(world.path("macos-routing-mode"))
        self.assertIn("Не найден режим VPN", world.command("start")[0])
        self.assertEqual(world.runs(), [])


class Configd(ControllerTest):
    """What configd does to the dynamic store while connected, and the
    resolver the system then uses (tests/fixtures/macos/fake_macos.py)."""

    def test_the_resolver_stays_the_tunnels_through_configds_rewrites(self):
        world = self.world
        saved_path = os.path.join(world.root, "fake-macos", "saved-setup.json")

        def reorder():
            with open(saved_path, encoding="utf-8") as f:
                saved = json.load(f)
            saved["Setup:/Network/Global/IPv4"]["ServiceOrder"] = [WIFI, ETHERNET, BLUETOOTH]
            saved[f"Setup:/Network/Service/{WIFI}/DNS"] = {"ServerAddresses": ["1.1.1.1"]}
            with open(saved_path, "w", encoding="utf-8") as f:
                json.dump(saved, f)
            world.configd("preferences-applied")

        events = [("preferences applied", lambda: world.configd("preferences-applied")),
                  ("DHCP renewed on Wi-Fi", lambda: world.configd("dhcp-renewed", WIFI)),
                  ("DHCP renewed on Ethernet", lambda: world.configd("dhcp-renewed", ETHERNET)),
                  ("the service order and a service's DNS changed", reorder)]
        world.serve()
        for word, address in (("selected", "172.19.0.2"), ("system", "172.20.0.2")):
            for name, event in events:
                with self.subTest(word=word, event=name):
                    self.assertEqual(self.start(word)[0], "ok\n")
                    event()
                    self.assertTrue(wait_until(lambda: world.resolver()["servers"] == [address], 1),
                                    world.resolver())
                    # Exactly as the system would be without the tunnel.
                    without = {k: v for k, v in world.store().items() if TUNNEL_SERVICE not in k}
                    self.assertEqual(world.command("stop")[0], "ok\n")
                    self.assertEqual(world.store(), without)
                    self.assertNotEqual(world.resolver()["servers"], [address])

    def test_an_ipv6_only_network_resolves_through_the_tunnel(self):
        world = self.world
        store_path = os.path.join(world.root, "fake-macos", "dynamic-store.json")
        store = {k: v for k, v in world.store().items() if not k.endswith("/IPv4") or k.startswith("Setup:")}
        store[f"State:/Network/Service/{WIFI}/IPv6"] = {"Addresses": ["2001:db8::20"], "InterfaceName": "en0"}
        store[f"State:/Network/Service/{WIFI}/DNS"] = {"ServerAddresses": ["2001:db8::53"]}
        with open(store_path, "w", encoding="utf-8") as f:
            json.dump(store, f)
        world.original_store = world.store()
        self.assertEqual(world.resolver()["servers"], ["2001:db8::53"])
        world.serve()
        self.assertEqual(self.start("bypass")[0], "ok\n")
        self.assert_redirected("172.19.0.2")
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assert_down()


class Deaths(ControllerTest):
    def test_the_client_killed_while_connected_takes_the_tunnel_down(self):
        world = self.world
        world.serve()
        self.assertEqual(self.start("selected-xhttp")[0], "ok\n")
        world.client.kill()
        world.client.wait()
        self.assertTrue(wait_until(lambda: world.controller.poll() is not None, 10))
        self.assertEqual(world.controller.returncode, 0, world.controller.stderr.read())
        self.assert_down()
        self.assertFalse(os.path.exists(world.path("macos-controller.ready")))

    def test_a_new_serve_cleans_up_after_a_killed_controller(self):
        world = self.world
        world.serve()
        self.assertEqual(self.start("system")[0], "ok\n")
        waiters = wait_until(lambda: [pid for pid in world.children(world.controller.pid)
                                      if world.command_line(pid)[3:5] == ["--", "wait"]])
        self.assertTrue(waiters, "no waiter")
        world.controller.kill()
        world.controller.wait()
        # Its waiter ends with it: it takes no command meant for the next one.
        self.assertTrue(wait_until(lambda: not any(process_runs(pid) for pid in waiters), 3),
                        [world.command_line(pid)[3:] for pid in waiters])
        self.assertEqual(len(world.running_cores()), 1)
        world.serve()
        self.assert_down()
        self.assertEqual(self.start("bypass-xhttp")[0], "ok\n")
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assert_down()

    def test_after_a_killed_controller_the_next_one_waits_for_the_recorded_interface(self):
        """Root's record names the interface by its index; the next controller
        waits for that one (kept listed past its core's end by a stand-in of
        the kernel's detach), not for another program's of the same name."""
        world = self.world
        world.serve()
        self.assertEqual(self.start("system")[0], "ok\n")
        folder = os.path.join(world.root, "fake-macos", "interfaces")
        with open(os.path.join(folder, "utun20"), encoding="utf-8") as f:
            core = int(f.read())
        with open(os.path.join(world.state_dir(), "cores"), encoding="utf-8") as f:
            self.assertEqual(f.read().split()[-1], f"tun:utun20:{core}")
        world.controller.kill()
        world.controller.wait()
        detaching = subprocess.Popen(["sleep", "600"])
        stranger = subprocess.Popen(["sleep", "600"])
        for process in (detaching, stranger):
            self.addCleanup(process.wait)
            self.addCleanup(process.kill)
        with open(os.path.join(folder, "utun20.detaching"), "w", encoding="utf-8") as f:
            f.write(f"{detaching.pid} {core}\n")
        with open(os.path.join(folder, "utun20.stranger"), "w", encoding="utf-8") as f:
            f.write(f"{stranger.pid}\n")
        gone_at = []

        def ours_goes():
            detaching.kill()
            gone_at.append(time.monotonic())

        timer = threading.Timer(0.5, ours_goes)
        self.addCleanup(timer.cancel)
        timer.start()
        world.serve()
        ready_at = time.monotonic()
        self.assertTrue(gone_at and gone_at[0] <= ready_at)
        self.assertEqual(world.running_cores(), [])
        self.assertEqual(world.state_files(), [])
        self.assertEqual(world.store(), world.original_store)
        self.assertFalse(os.path.exists(os.path.join(world.state_dir(), "cores")))
        self.assertIsNone(stranger.poll())
        self.assertEqual(world.interfaces(), ["utun20"])

    def test_an_old_controller_leaves_the_session_of_the_next_one_alone(self):
        """The client dies and a new one serves the same folder and connects
        before the old controller has noticed (held stopped here): when the
        old one notices, the new session keeps its DNS, reports and record."""
        world = self.world
        old = world.serve()
        self.assertEqual(self.start("system")[0], "ok\n")
        waiters = wait_until(lambda: [pid for pid in world.children(old.pid)
                                      if world.command_line(pid)[3:5] == ["--", "wait"]])
        self.assertTrue(waiters, "no waiter")
        for pid in [old.pid, *waiters]:
            os.kill(pid, signal.SIGSTOP)
        world.client.kill()
        world.client.wait()
        world.serve()
        self.assertEqual(self.start("selected")[0], "ok\n")
        record = os.path.join(world.state_dir(), "cores")
        with open(record, encoding="utf-8") as f:
            recorded = f.read()
        for pid in [old.pid, *waiters]:
            os.kill(pid, signal.SIGCONT)
        self.assertTrue(wait_until(lambda: old.poll() is not None, 10), "the old controller still serves")
        self.assert_redirected("172.19.0.2")
        self.assertEqual(world.state_files(), ["macos-selected-apps.pid", "macos-dns-state"])
        with open(record, encoding="utf-8") as f:
            self.assertEqual(f.read(), recorded)
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assert_down()

    def test_a_power_loss_while_connected_leaves_the_original_dns(self):
        world = self.world
        world.serve()
        self.assertEqual(self.start("selected")[0], "ok\n")
        world.controller.kill()
        for pid in world.running_cores():
            os.kill(pid, signal.SIGKILL)
        world.restart_machine()
        self.assertEqual(world.store(), world.original_store)
        # What the network brought since the restart is not overwritten by
        # the next controller's clean-up of the old state.
        store_path = os.path.join(world.root, "fake-macos", "dynamic-store.json")
        since = world.store()
        since[f"State:/Network/Service/{WIFI}/DNS"] = {"ServerAddresses": ["192.168.1.254"]}
        with open(store_path, "w", encoding="utf-8") as f:
            json.dump(since, f)
        self.assertTrue(os.path.exists(world.path("macos-dns-state")))
        world.serve()
        self.assertEqual(world.state_files(), [])
        self.assertEqual(world.store(), since)
        self.assertEqual(world.running_cores(), [])

    def test_a_core_that_dies_while_connected_takes_the_tunnel_down(self):
        world = self.world
        world.serve()
        self.assertEqual(self.start("selected-xhttp")[0], "ok\n")
        os.kill(world.running_cores()[0], signal.SIGKILL)
        self.assertTrue(wait_until(lambda: world.store() == world.original_store and not world.state_files(), 5),
                        world.dns())
        self.assert_down()
        self.assertEqual(world.status().returncode, 3)
        # Still serving.
        self.assertEqual(self.start("selected")[0], "ok\n")
        self.assertEqual(world.command("stop")[0], "ok\n")

    def test_a_signal_to_the_controller_takes_the_tunnel_down_first(self):
        world = self.world
        for name in ("TERM", "HUP", "INT"):
            with self.subTest(name):
                world.serve()
                self.assertEqual(self.start("system")[0], "ok\n")
                world.controller.send_signal(getattr(signal, "SIG" + name))
                self.assertTrue(wait_until(lambda: world.controller.poll() is not None, 5), "still serving")
                self.assert_down()
                self.assertFalse(os.path.exists(world.path("macos-controller.ready")))

    def test_recorded_pids_of_other_programs_are_never_signalled(self):
        world = self.world
        bystander = subprocess.Popen(["sleep", "600"])
        self.addCleanup(bystander.wait)
        self.addCleanup(bystander.kill)
        for name in ("windows-vpn.pid", "macos-selected-apps.pid", "macos-xray-bridge.pid",
                     "windows-xray-bridge.pid"):
            world.write(name, f"{bystander.pid}\n")
        world.write("macos-dns-state", "tovalk-dns-state 1\nkey State:/Network/Global/IPv4 1.2.3.4\nabsent\nend\n")
        world.serve()
        self.assertEqual(world.state_files(), [])
        self.assertTrue(process_runs(bystander.pid))
        self.assertEqual(world.store(), world.original_store)
        self.assertEqual(world.command("stop")[0], "ok\n")
        self.assertTrue(process_runs(bystander.pid))


class HostileFolder(ControllerTest):
    def test_planted_links_are_replaced_and_their_targets_untouched(self):
        world = self.world
        outside = os.path.join(world.base, "outside")
        os.mkdir(outside)
        target = os.path.join(outside, "precious")
        with open(target, "w", encoding="utf-8") as f:
            f.write("precious\n")
        folder_link_target = os.path.join(outside, "folder")
        os.mkdir(folder_link_target)
        links = {"macos-controller.ready": target, "windows-vpn.pid": target, "macos-selected-apps.pid": target,
                 "macos-xray-bridge.pid": folder_link_target, "macos-dns-state": target}
        for name, points_to in links.items():
            os.symlink(points_to, world.path(name))
        world.serve()
        world.client_pid = world.client.pid
        command_id = world.next_id()
        os.symlink(folder_link_target, world.path("macos-controller.response." + command_id))
        world.prepare("selected-xhttp")
        world.send_raw(f"{command_id} start\n")
        response = world.path("macos-controller.response." + command_id)
        self.assertTrue(wait_until(lambda: os.path.isfile(response) and not os.path.islink(response)))
        with open(response, encoding="utf-8") as f:
            self.assertEqual(f.read(), "ok\n")
        for name in ("macos-controller.ready", "macos-selected-apps.pid", "macos-xray-bridge.pid",
                     "macos-dns-state"):
            self.assertFalse(os.path.islink(world.path(name)), name)
            self.assertTrue(os.path.isfile(world.path(name)), name)
        with open(target, encoding="utf-8") as f:
            self.assertEqual(f.read(), "precious\n")
        self.assertEqual(os.listdir(folder_link_target), [])
        self.assertEqual(sorted(os.listdir(outside)), ["folder", "precious"])

    def test_a_directory_at_a_name_it_writes_is_never_written_into(self):
        world = self.world
        world.serve()
        command_id = world.next_id()
        planted = world.path("macos-controller.response." + command_id)
        os.mkdir(planted)
        world.send_raw(f"{command_id} stop\n")
        self.assertTrue(wait_until(lambda: not os.path.lexists(world.path("macos-controller.command"))))
        time.sleep(0.3)
        self.assertEqual(os.listdir(planted), [])
        self.assertEqual(world.command("stop")[0], "ok\n")

    def test_a_working_directory_reached_through_a_link(self):
        world = self.world
        link = os.path.join(world.base, "link")
        os.symlink(world.work, link)
        client = world.new_client()
        serve = subprocess.run([world.script, "serve", link, str(client.pid)], capture_output=True, text=True,
                               timeout=ANSWER_LIMIT)
        self.assertEqual(serve.returncode, 64)
        self.assertIn("проходит через ссылку", serve.stderr)
        self.assertEqual(os.listdir(world.work), [])
        # Reading the status as the user may follow it.
        status = subprocess.run([world.script, "status", link], capture_output=True, text=True, timeout=ANSWER_LIMIT)
        self.assertEqual((status.returncode, status.stderr), (3, ""))

    def test_folders_within_others_reach_are_refused(self):
        world = self.world
        state = world.state_dir()
        other = os.path.join(world.base, "elsewhere")
        os.mkdir(other)
        parent = os.path.dirname(world.work)

        def state_link():
            os.symlink(other, state)

        def state_open():
            os.mkdir(state, 0o755)
            os.chmod(state, 0o755)

        def state_file():
            with open(state, "w", encoding="utf-8") as f:
                f.write("x")

        cases = [
            ("root's folder is a link", state_link, lambda: os.remove(state), "Служебная папка контроллера"),
            ("root's folder is open to others", state_open, lambda: os.rmdir(state), "Служебная папка контроллера"),
            ("root's folder is a file", state_file, lambda: os.remove(state), "Служебная папка контроллера"),
            ("the working directory is open to others", lambda: os.chmod(world.work, 0o750),
             lambda: os.chmod(world.work, 0o700), "доступна не только вам"),
            ("a folder above it others can write", lambda: os.chmod(parent, 0o777),
             lambda: os.chmod(parent, 0o755), "доступна не только вам"),
        ]
        if os.geteuid() == 0:
            cases.append(("the working directory is another user's", lambda: os.chown(world.work, 65534, 65534),
                          lambda: os.chown(world.work, 0, 0), "доступна не только вам"))
        for name, plant, undo, message in cases:
            with self.subTest(name):
                plant()
                client = world.new_client()
                serve = subprocess.run([world.script, "serve", world.work, str(client.pid)], capture_output=True,
                                       text=True, timeout=ANSWER_LIMIT)
                undo()
                self.assertEqual(serve.returncode, 64)
                self.assertIn(message, serve.stderr)
                self.assertEqual(os.listdir(world.work), [])
                self.assertEqual(os.listdir(other), [])
        world.serve()
        self.assertLessEqual({"macos-vpn.sh", "sing-box", "xray"}, set(os.listdir(state)))
        self.assertEqual(os.stat(state).st_mode & 0o7777, 0o700)

    def test_malformed_commands_are_dropped_or_refused_without_running_anything(self):
        world = self.world
        world.serve()
        world.prepare("selected")
        pid = world.client.pid
        dropped = [
            ("not an id", b"abc start\n"),
            ("no nanoseconds", f"{pid} start\n".encode()),
            ("two dashes", f"{pid}-1-2 start\n".encode()),
            ("a path in the id", b"../../x-1 start\n"),
            ("an empty file", b""),
            ("a megabyte of bytes", bytes(range(256)) * 4096),
        ]
        refused = [
            ("an unknown word", "restart\n"),
            ("a word in capitals", "START\n"),
            ("an extra line", "start\nstop\n"),
            ("no line feed", "start"),
            ("a NUL byte", "sta\0rt\n"),
            ("a megabyte after the word", "start\n" + "x" * (1 << 20)),
        ]
        for name, data in dropped:
            with self.subTest(name):
                before = set(os.listdir(world.work))
                world.send_raw(data)
                self.assertTrue(wait_until(lambda: not os.path.exists(world.path("macos-controller.command"))))
                time.sleep(0.2)
                self.assertEqual(set(os.listdir(world.work)), before)
        for name, rest in refused:
            with self.subTest(name):
                command_id = world.next_id()
                world.send_raw(f"{command_id} ".encode() + rest.encode())
                response = world.path("macos-controller.response." + command_id)
                self.assertTrue(wait_until(lambda: os.path.exists(response)))
                with open(response, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "error\nСистемный контроллер получил неизвестную команду и не "
                                               "выполнил её. Обновите Tovalk VPN.\n")
                os.remove(response)
        self.assertEqual(world.runs(), [])
        self.assert_down()
        self.assertEqual(world.command("stop")[0], "ok\n")


    def test_a_command_name_that_is_no_regular_file_is_removed_unread(self):
        world = self.world
        world.serve()
        world.prepare("selected")
        command = world.path("macos-controller.command")
        elsewhere = os.path.join(world.base, "elsewhere")
        command_id = world.next_id()
        with open(elsewhere, "w", encoding="utf-8") as f:
            f.write(f"{command_id} start\n")
        cases = [("a pipe", lambda: os.mkfifo(command)), ("a link to a command", lambda: os.symlink(elsewhere, command)),
                 ("a dangling link", lambda: os.symlink(elsewhere + "-missing", command))]
        for name, plant in cases:
            with self.subTest(name):
                plant()
                self.assertTrue(wait_until(lambda: not os.path.lexists(command)), "not removed")
        self.assertFalse(os.path.exists(world.path("macos-controller.response." + command_id)))
        self.assertEqual(world.runs(), [])
        # The controller still serves.
        self.assertEqual(world.command("stop")[0], "ok\n")

    def test_the_callers_environment_reaches_no_program(self):
        world = self.world
        caller = dict(os.environ, TOVALK_CALLER_ONLY="1", PERL5OPT="-Mstrict")
        world.serve(environment=caller)
        self.assertEqual(self.start("selected")[0], "ok\n")
        processes = {"controller": world.controller.pid, "core": world.running_cores()[0]}
        def descendants(pid):
            return [pid] + [grandchild for child in world.children(pid) for grandchild in descendants(child)]

        waiter = wait_until(lambda: [pid for pid in descendants(world.controller.pid)
                                     if os.path.basename((world.command_line(pid) or [""])[0]) == "perl"])
        self.assertTrue(waiter, "no perl waiter")
        processes["waiter"] = waiter[0]
        for name, pid in processes.items():
            with self.subTest(name):
                with open(f"/proc/{pid}/environ", "rb") as f:
                    names = {entry.split(b"=", 1)[0].decode() for entry in f.read().split(b"\0") if entry}
                # The shell's own (zsh sets LOGNAME from the user database).
                self.assertLessEqual(names, {"PATH", "LC_ALL", "PWD", "OLDPWD", "SHLVL", "_", "LOGNAME"})
                self.assertEqual(world.environment_value(pid, "PATH"), "/usr/bin:/bin:/usr/sbin:/sbin")
        self.assertEqual(world.command("stop")[0], "ok\n")


class Status(ControllerTest):
    def test_status_as_an_unprivileged_user_against_a_root_core(self):
        world = self.world
        if os.geteuid() != 0:
            self.skipTest("needs root to run the core as another user than the status")
        nobody = 65534
        # The user owns the working directory, as on a Mac; the core runs as root.
        os.chown(world.work, nobody, nobody)
        os.chown(os.path.dirname(world.work), nobody, nobody)
        world.serve(world.new_client(user=nobody))
        self.assertEqual(self.start("system")[0], "ok\n")
        self.assertNotEqual(os.stat(f"/proc/{world.running_cores()[0]}").st_uid, nobody)
        status = world.status(user=nobody)
        self.assertEqual((status.returncode, status.stderr), (0, ""))
        self.assertEqual(world.command("stop")[0], "ok\n")
        status = world.status(user=nobody)
        self.assertEqual((status.returncode, status.stderr), (3, ""))

    def test_status_of_a_recorded_pid_that_runs_something_else(self):
        world = self.world
        world.write("windows-vpn.pid", f"{os.getpid()}\n")
        world.write("macos-selected-apps.pid", "1\n")
        self.assertEqual(world.status().returncode, 3)

    def test_status_of_a_missing_folder_fails_with_a_message(self):
        world = self.world
        result = subprocess.run([world.script, "status", world.work + "-missing"], capture_output=True, text=True)
        self.assertNotIn(result.returncode, (0, 3))
        self.assertNotEqual(result.stderr.strip(), "")


class WithoutPerl(ControllerTest):
    """The controller reads and checks everything through the system's perl:
    without it, it does not serve, and the status cannot be told."""

    perl = False

    def test_serve_and_status_refuse_with_a_message(self):
        world = self.world
        client = world.new_client()
        serve = subprocess.run([world.script, "serve", world.work, str(client.pid)], capture_output=True, text=True,
                               timeout=ANSWER_LIMIT)
        self.assertEqual(serve.returncode, 64)
        self.assertIn("Не найдена системная программа", serve.stderr)
        self.assertEqual(os.listdir(world.work), [])
        status = world.status()
        self.assertEqual(status.returncode, 1)
        self.assertIn("Не удалось проверить процессы VPN.", status.stderr)


if __name__ == "__main__":
    unittest.main()
