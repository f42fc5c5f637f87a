"""The controller's document check under mutation: the clean documents of
every routing word, changed at random (comments, duplicate and escaped
names, members the client never writes, stray bytes), are handed to the
check itself (the perl helper of the script, as `serve` runs it). Whatever
it accepts, the copy it writes for the core holds no member name that the
client's own documents lack, and reads the same to a reader that drops
comments as the cores do. A fixed seed each run keeps failures repeatable;
TOVALK_FUZZ_ROUNDS sets how many mutations a word gets."""

import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from world import REPO, WORDS

sys.path.insert(0, os.path.join(REPO, "tests", "fixtures", "cores"))
from fake_core import strip_comments  # noqa: E402

SCRIPT = os.path.join(REPO, "resources", "macos", "macos-vpn.sh")
ROUNDS = int(os.environ.get("TOVALK_FUZZ_ROUNDS", "60"))
SNIPPETS = ['/*', '*/', '//x\n', '#x\n', '/* "output": "/x" */', ',', '"output":"/tmp/x",', '"\\u006futput":1,',
            '"experimental":{},', '{', '}', '[', ']', '"', '\\', '\x00', 'ſ', 'K', '"OUTPUT":"/x",', ' ', '\n',
            '1e999', '-0', 'true', 'null', '"log":{"output":"/x"},']


def helper_text():
    with open(SCRIPT, encoding="utf-8") as f:
        text = f.read()
    return re.search(r"^HELPER='\n(.*?)^'$", text, re.S | re.M).group(1)


def names(value):
    found = set()
    if isinstance(value, dict):
        for key, item in value.items():
            found.add(key)
            found |= names(item)
    elif isinstance(value, list):
        for item in value:
            found |= names(item)
    return found


def mutate(rng, text):
    for _ in range(rng.randint(1, 3)):
        at = rng.randrange(len(text) + 1)
        kind = rng.random()
        if kind < 0.6:
            text = text[:at] + rng.choice(SNIPPETS) + text[at:]
        elif kind < 0.8:
            text = text[:at] + text[at + rng.randint(1, 8):]
        else:
            # A member written twice: the copy must hold one value.
            match = list(re.finditer(r'"[a-z_]+":', text))
            if match:
                chosen = rng.choice(match)
                text = text[:chosen.start()] + chosen.group(0) + '"x",' + text[chosen.start():]
    return text


class DocumentCheckUnderMutation(unittest.TestCase):
    def test_nothing_the_client_does_not_write_reaches_a_copy(self):
        helper = helper_text()
        rng = random.Random(31)
        folder = tempfile.mkdtemp(prefix="tovalk-document-fuzz-")
        self.addCleanup(shutil.rmtree, folder, True)
        state = os.path.join(folder, "state")
        os.mkdir(state)
        accepted = refused = 0
        for word, (documents, *_rest) in WORDS.items():
            allowed = set().union(*(names(d) for d in documents.values()))
            for _ in range(ROUNDS):
                target = rng.choice(sorted(documents))
                texts = {name: json.dumps(d, indent=rng.choice([None, 1])) for name, d in documents.items()}
                texts[target] = mutate(rng, texts[target])
                for name in os.listdir(state):
                    os.remove(os.path.join(state, name))
                for name, text in texts.items():
                    with open(os.path.join(folder, name), "w", encoding="utf-8", errors="surrogatepass") as f:
                        f.write(text)
                with open(os.path.join(folder, "macos-routing-mode"), "w", encoding="utf-8") as f:
                    f.write(word + "\n")
                result = subprocess.run(["perl", "-e", helper, "--", "documents", state], cwd=folder,
                                        capture_output=True, text=True, timeout=10, env={"PATH": "/usr/bin:/bin"})
                self.assertEqual(result.stderr, "", texts[target])
                answer = result.stdout
                self.assertRegex(answer, r"^(ok |refused |damaged |missing )", texts[target])
                if not answer.startswith("ok "):
                    refused += 1
                    continue
                accepted += 1
                for name in documents:
                    with open(os.path.join(state, name), encoding="utf-8") as f:
                        copy_text = f.read()
                    copy = json.loads(copy_text)
                    self.assertLessEqual(names(copy), allowed, texts[target])
                    self.assertEqual(json.loads(strip_comments(copy_text)), copy)
        # Both sides were reached.
        self.assertGreater(accepted, 0)
        self.assertGreater(refused, 0)


if __name__ == "__main__":
    unittest.main()
