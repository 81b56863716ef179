"""A stand-in for the download server: static files under a folder on 127.0.0.1; a path with a
/held/ element is answered only once the test opens the gate."""

import http.server
import threading
from pathlib import Path


class DownloadServer:
    def __init__(self, root: Path):
        self.root = root
        self.root.mkdir(parents=True, exist_ok=True)
        self.gate = threading.Event()
        self.requests = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kw):
                super().__init__(*args, directory=str(server.root), **kw)

            def do_GET(self):
                server.requests.append(self.path)
                if "/held/" in self.path:
                    server.gate.wait(30)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.base = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def put(self, rel: str, data: bytes | str) -> Path:
        path = self.root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data.encode() if isinstance(data, str) else data)
        return path

    def close(self):
        self.gate.set()
        self.httpd.shutdown()
        self.httpd.server_close()
