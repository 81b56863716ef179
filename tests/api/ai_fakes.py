"""Stand-ins for AI providers: an OpenAI-compatible HTTP server on 127.0.0.1 and small codex and
agy programs in a temporary PATH. They record what they receive so tests can check it."""

import json
import os
import stat
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

# The answer of the chat endpoint is chosen by the requested model.
CHAT_REPLIES = {
    "plain": (200, {"content": "こんにちは"}),
    "command-json": (200, {"content": '{"command": "rm -f \\"{file}\\"", "note": ""}'}),
    "command-fenced": (200, {"content": '```json\n{"command": "xdg-open \\"{file}\\"", '
                                        '"note": "xdg-utils が必要です"}\n```'}),
    "reasoning": (200, {"content": "  ", "reasoning_content": "<think>hmm</think>2"}),
    "think": (200, {"content": "<think>\nlong thought\n</think>\n\n2"}),
}


class FakeOpenAI:
    """Chat completions and a model list. `models` is the listing's ids, or None for a listing
    that refuses the caller; `requests` the log."""

    def __init__(self):
        self.requests = []
        self.models = ["gpt-4o", "gpt-4o-2024-08-06", "text-embedding-3-small", "whisper-1"]
        fake = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _record(self, body=None):
                fake.requests.append({"method": self.command, "path": self.path,
                                      "headers": dict(self.headers), "body": body})

            def _send(self, status, body, ctype="application/json"):
                data = body if isinstance(body, bytes) else json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self._record()
                if self.path.endswith("/models") and fake.models is None:
                    self._send(401, {"error": {"message": "Incorrect API key provided"}})
                elif self.path.endswith("/models"):
                    self._send(200, {"object": "list",
                                     "data": [{"id": m, "object": "model"} for m in fake.models]})
                else:
                    self._send(404, {"error": {"message": "no such route"}})

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                self._record(body)
                model = body.get("model", "")
                if model == "slow":
                    time.sleep(5)
                    return self._send(200, {"choices": [{"message": {"content": "late"}}]})
                if model == "unauthorized":
                    return self._send(401, {"error": {"message": "Incorrect API key provided",
                                                      "type": "invalid_request_error"}})
                if model == "unauthorized-bare":
                    return self._send(401, b"invalid token", "text/plain")
                if model == "gateway":
                    return self._send(502, b"<html>Bad Gateway</html>", "text/html")
                if model == "empty-choices":
                    return self._send(200, {"choices": []})
                status, message = CHAT_REPLIES.get(model, CHAT_REPLIES["plain"])
                self._send(status, {"choices": [{"message": message}],
                                    "usage": {"prompt_tokens": 11, "completion_tokens": 3,
                                              "total_tokens": 14}})

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    def last(self):
        return self.requests[-1]


# A command-line stand-in: records argv and the environment, then acts by its model argument.
TOOL_SCRIPT = r'''#!/usr/bin/python3
import json, os, sys, time
args = sys.argv[1:]
name = os.path.basename(sys.argv[0])
record = os.path.join(os.environ["FAKE_TOOL_RECORD_DIR"], name + ".json")
with open(record, "w") as f:
    json.dump({"args": args, "env": dict(os.environ), "stdin": sys.stdin.read()}, f)
model = ""
for flag in ("-m", "--model"):
    if flag in args:
        model = args[args.index(flag) + 1]
if model == "hang":
    time.sleep(120)
if model == "fail":
    sys.stderr.write("Error: not logged in\n")
    sys.exit(3)
answer = '{"command": "trash \\"{file}\\"", "note": ""}' if "command" in model else "<think>x</think>2"
if name == "codex" and "-o" in args and model != "stdout-only":
    with open(args[args.index("-o") + 1], "w") as f:
        f.write(answer)
    print("progress lines of the tool")
else:
    print(answer)
'''


def install_tools(bin_dir: Path, names=("codex", "agy")):
    bin_dir.mkdir(parents=True, exist_ok=True)
    for name in names:
        p = bin_dir / name
        p.write_text(TOOL_SCRIPT)
        p.chmod(p.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return bin_dir


def tool_env(bin_dir: Path, record_dir: Path, **extra):
    record_dir.mkdir(parents=True, exist_ok=True)
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "FAKE_TOOL_RECORD_DIR": str(record_dir)}
    env.update(extra)
    return env


def tool_record(record_dir: Path, name):
    return json.loads((record_dir / f"{name}.json").read_text())
