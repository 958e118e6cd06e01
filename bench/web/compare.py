#!/usr/bin/python3
"""The web benchmark: parvaned next to nginx (the reference) and python3 -m http.server,
each on its own 127.0.0.1 port, all serving the same files, measured with wrk and curl.
Prints one table; every figure also as a ratio to nginx's.

    bench/run [build folder [results folder]] [--only WORKLOAD,...]

The build folder is build by default; --only runs the workloads named (small, friend,
list, long, download, tls, guess, zip, upload, memory) and no others, so that one row can
be measured again quickly; without it every workload runs.

Not part of the tests: nothing here passes or fails on a figure.
"""

import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

WRK_SECONDS = 5            # each wrk run: long enough for a steady rate, short for a quick bench
WRK_THREADS = 8            # two threads were themselves the limit near 40,000 requests per second
RUNS = 2                   # of each other rate: the best is kept, so a noisy moment of the host counts less
PAIRS = 5                  # of the 1 KiB runs, nginx and Parvane taking turns: the median ratio is kept
DOWNLOAD_RUNS = 3          # of the single 1 GiB download: the median is kept
CONCURRENCY = (1, 16, 64, 256)  # connections of the 1 KiB runs
FRIEND_CONCURRENCY = (16, 64, 256)  # of the 1 KiB runs by a friend known by address
FRIEND = "Bench by address"  # the friend's account, there only while its runs last
NAMES = ("parvaned", "nginx", "python")
LIST_CONCURRENCY = 16
LIST_FILES = 1000          # rows of the list page and files of nginx's folder listing
LONG_LIST_FILES = 10000    # rows of Parvane's long list page (the page's script must cope with these)
ZIP_FILES = 8              # files of the zip run, against one download of as many bytes
ZIP_FILE_BYTES = 128 << 20
SMALL_BYTES = 1024
BIG_BYTES = 1 << 30
UPLOAD_SIZES = ((1 << 20, "1 MiB"), (256 << 20, "256 MiB"), (4 << 30, "4 GiB"))  # how upload rate grows with size
PARALLEL_DOWNLOADS = 8
MEMORY_DOWNLOADS = 64
TLS_CONCURRENCY = 16       # connections of the TLS handshake run, each one request
GUESS_CONNECTIONS = 64     # guessers at once, each from an address of its own
GUESS_SECONDS = 15         # of the guessing flood, the friend downloading throughout
MEMORY_RATE = "20M"        # per download while memory is sampled, so that all 64 stay busy
MEMORY_SAMPLES = 20        # readings of the resident size, 50 ms apart
START_WAIT_S = 60          # a server binds within this time, on a busy host too
STOP_WAIT_S = 5            # after SIGTERM, before SIGKILL
CURL_MAX_S = 300           # no transfer of this bench takes longer
CHUNK = 16 << 20           # writing the test files
USER, PASSWORD = "bench", "bench-upload-1"

HERE = os.path.dirname(os.path.abspath(__file__))


def log(text):
    print(text, file=sys.stderr, flush=True)


def free_port():
    """A port below the kernel's ephemeral range (32768 and up): wrk's hundreds of
    thousands of outgoing connections there, some still in TIME_WAIT, could otherwise
    hold the port a server is about to bind, and the server would take the next one."""
    import random
    for _ in range(500):
        port = random.randrange(10000, 32768)
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
                s.listen(1)
            except OSError:
                continue
            return port
    raise RuntimeError("no free port below 32768")


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(CHUNK, left)
            f.write(secrets.token_bytes(n))
            left -= n


def listen_overflows():
    """TcpExt ListenOverflows of this host: connections the kernel refused for a full backlog."""
    with open("/proc/net/netstat") as f:
        lines = [line.split() for line in f if line.startswith("TcpExt:")]
    names, values = lines[0], lines[1]
    return int(values[names.index("ListenOverflows")])


def rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


class Server:
    def __init__(self, name, command, port, cwd, log_path):
        self.name = name
        self.port = port
        self.base = "http://127.0.0.1:%d" % port
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(command, cwd=cwd, stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + START_WAIT_S
        while not listening(port):
            if self.process.poll() is not None:
                raise RuntimeError("%s ended at start; see %s" % (name, log_path))
            if time.monotonic() > deadline:
                self.stop()  # not left running when the bench gives up on it
                raise RuntimeError("%s does not listen on port %d" % (name, port))
            time.sleep(0.05)

    def pids(self):
        return [self.process.pid] + children_of(self.process.pid)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_WAIT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


# ---- Measurements ------------------------------------------------------------------

def to_ms(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s)", text).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def best_wrk(url, connections):
    runs = [wrk(url, connections) for _ in range(RUNS)]
    return max(runs, key=lambda r: r["rate"])


def wrk(url, connections):
    threads = min(connections, WRK_THREADS)
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % WRK_SECONDS,
                          "--latency", "-H", "Connection: close", url],
                         capture_output=True, text=True, timeout=WRK_SECONDS + 60).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M)
    errors = []
    sock = re.search(r"Socket errors: (.*)", out)
    if sock:
        errors.append("socket errors " + sock.group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if bad:
        errors.append(bad.group(1) + " non-2xx responses")
    return {"rate": rate, "p99": to_ms(p99.group(1)) if p99 else None, "errors": errors}


def curl_args(extra):
    return ["curl", "-sS", "--fail", "--max-time", str(CURL_MAX_S), "-o", "/dev/null"] + extra


def download_rate(url, extra=()):
    out = subprocess.run(curl_args(list(extra) + ["-w", "%{speed_download} %{size_download}", url]),
                         capture_output=True, text=True, check=True).stdout.split()
    if int(float(out[1])) != BIG_BYTES:
        raise RuntimeError("short download from %s: %s bytes" % (url, out[1]))
    return float(out[0]) / 1e6


def parallel_rate(url, count):
    start = time.monotonic()
    procs = [subprocess.Popen(curl_args(["-w", "%{size_download}", url]), stdout=subprocess.PIPE, text=True)
             for _ in range(count)]
    sizes = [int(float(p.communicate()[0] or 0)) for p in procs]
    elapsed = time.monotonic() - start
    if any(p.returncode != 0 for p in procs) or any(s != BIG_BYTES for s in sizes):
        raise RuntimeError("a parallel download from %s failed" % url)
    return count * BIG_BYTES / elapsed / 1e6


def zip_rate(url, least_bytes):
    """MB/s of one zip download: the archive holds the files and its own records."""
    out = subprocess.run(curl_args(["-w", "%{speed_download} %{size_download}", url]),
                         capture_output=True, text=True, check=True).stdout.split()
    if int(float(out[1])) < least_bytes:
        raise RuntimeError("short zip from %s: %s bytes" % (url, out[1]))
    return float(out[0]) / 1e6


def upload_rate(args, stored_path, expected):
    out = subprocess.run(curl_args(["-H", "Expect:", "-w", "%{speed_upload}"] + args),
                         capture_output=True, text=True, check=True).stdout
    size = os.path.getsize(stored_path) if os.path.exists(stored_path) else -1
    if size != expected:
        raise RuntimeError("the upload stored %d bytes in %s" % (size, stored_path))
    os.remove(stored_path)
    return float(out) / 1e6


def established(port):
    out = subprocess.run(["ss", "-Htn", "state", "established", "( sport = :%d )" % port],
                         capture_output=True, text=True).stdout
    return len(out.splitlines())


def rss_during_downloads(server, url):
    """The largest resident size while MEMORY_DOWNLOADS slowed downloads run at once."""
    procs = [subprocess.Popen(curl_args(["--limit-rate", MEMORY_RATE, url]), stderr=subprocess.DEVNULL)
             for _ in range(MEMORY_DOWNLOADS)]
    try:
        deadline = time.monotonic() + 10
        while established(server.port) < MEMORY_DOWNLOADS and time.monotonic() < deadline:
            time.sleep(0.05)
        busy = established(server.port)
        peak = 0
        for _ in range(MEMORY_SAMPLES):
            peak = max(peak, rss_kib(server.pids()))
            time.sleep(0.05)
        return peak, busy
    finally:
        for p in procs:
            p.send_signal(signal.SIGTERM)
        for p in procs:
            p.wait()


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def in_turns(what, urls, connections, notes, ceiling_url=None):
    """wrk against nginx and Parvane in turns, PAIRS times, so that a busy moment of the
    host falls on both; with ceiling_url, nginx's `return 204` is measured in each turn
    too. The runs of each server, the ceilings, and parvaned's listen overflows."""
    runs = {"parvaned": [], "nginx": []}
    ceilings = []
    overflow = 0
    errors = {"parvaned": [], "nginx": []}
    for turn in range(PAIRS):
        if ceiling_url:
            log("bench: nginx return 204, the load generator's ceiling, %d at once (%d of %d)"
                % (connections, turn + 1, PAIRS))
            ceilings.append(wrk(ceiling_url, connections)["rate"])
        for name in ("nginx", "parvaned"):
            log("bench: %s %s, %d at once (%d of %d)" % (name, what, connections, turn + 1, PAIRS))
            before = listen_overflows()
            result = wrk(urls[name], connections)
            if name == "parvaned":
                overflow += listen_overflows() - before
            runs[name].append(result)
            if result["errors"]:
                errors[name].append("; ".join(result["errors"]))
    for name, texts in errors.items():
        if texts:
            notes.append("%s, %s c=%d: in %d of %d runs: %s" % (name, what, connections, len(texts), PAIRS,
                                                                " / ".join(texts)))
    return runs, ceilings, overflow


def pair_ratio(runs, field):
    """The median of the pairs' ratios of Parvane's figure to nginx's."""
    ratios = [p[field] / n[field] for p, n in zip(runs["parvaned"], runs["nginx"]) if p[field] and n[field]]
    return median(ratios) if ratios else None


def medians(runs, field):
    return {n: median(r[field] for r in runs[n] if r[field] is not None) if runs[n] else None for n in runs}


def small_downloads(ctx, what, concurrency, ceiling=True, python=True):
    """The 1 KiB download on a new connection per request at each concurrency, measured
    in turns with nginx; the ratio is the median of the pairs' ratios. nginx's `return
    204` shows what the load generator itself can reach."""
    rows, curve = [], []
    urls = {name: ctx.urls[name]["small"] for name in ("parvaned", "nginx")}
    for c in concurrency:
        runs, ceilings, overflow = in_turns(what, urls, c, ctx.notes, ctx.nginx.base + "/204" if ceiling else None)
        if python:
            log("bench: python %s, %d at once" % (what, c))
            runs["python"] = [wrk(ctx.urls["python"]["small"], c)]
        else:
            runs["python"] = []
        rates, p99s = medians(runs, "rate"), medians(runs, "p99")
        if overflow:
            ctx.notes.append("parvaned, %s c=%d: %d listen overflows during its runs" % (what, c, overflow))
        rows.append(("%s, c=%d: requests/s (median of %d)" % (what, c, PAIRS), rates,
                     ">= 0.8", True, pair_ratio(runs, "rate")))
        rows.append(("%s, c=%d: p99 ms" % (what, c), p99s, "<= 2.0", False, pair_ratio(runs, "p99")))
        if ceiling:
            top = median(ceilings)
            if top <= max(rates["parvaned"], rates["nginx"]):
                ctx.notes.append("%s c=%d: nginx's return 204 gave %.0f requests/s, no more than the servers "
                                 "measured: the load generator may be the limit" % (what, c, top))
            rows.append(("nginx return 204, c=%d: requests/s (the load generator's ceiling, median)" % c,
                         {"nginx": top}, "", True, None))
            curve.append((c, rates["parvaned"], rates["nginx"], top))
    return rows, curve


def write_curve(curve, out_folder):
    """Requests per second against concurrency, for bench/plot."""
    os.makedirs(out_folder, exist_ok=True)
    path = os.path.join(out_folder, "rates.dat")
    with open(path, "w") as f:
        f.write("# concurrency parvaned nginx nginx-return-204 (requests/s, 1 KiB, new connection each)\n")
        for c, parvane, nginx, ceiling in curve:
            f.write("%d %.0f %.0f %.0f\n" % (c, parvane, nginx, ceiling))
    log("bench: wrote " + path + " (bench/plot makes a PNG of it)")


# ---- The run -----------------------------------------------------------------------

def prepare_files(root):
    data = os.path.join(root, "data")
    listing = os.path.join(data, "list")
    os.makedirs(listing)
    small = os.path.join(listing, "small.bin")
    big = os.path.join(listing, "big.bin")
    write_random(small, SMALL_BYTES)
    write_random(big, BIG_BYTES)
    for i in range(LIST_FILES - 2):
        with open(os.path.join(listing, "file-%04d.txt" % i), "w") as f:
            f.write("row %d\n" % i)
    upload = os.path.join(root, "upload.bin")
    os.makedirs(os.path.join(root, "dav"))
    warm(big)
    zipped = []
    for i in range(ZIP_FILES):
        path = os.path.join(data, "zip", "part-%d.bin" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_random(path, ZIP_FILE_BYTES)
        warm(path)
        zipped.append(path)
    long_listing = os.path.join(data, "long")
    os.makedirs(long_listing)
    for i in range(LONG_LIST_FILES):
        with open(os.path.join(long_listing, "file-%05d.txt" % i), "w") as f:
            f.write("row %d\n" % i)
    return data, listing, small, big, upload, zipped, long_listing


def warm(path):
    """Written back and read once, so that no server pays for the writeback of a new file
    or reads it cold: every transfer comes from the page cache."""
    os.sync()
    with open(path, "rb") as f:
        while f.read(CHUNK):
            pass


def start_parvane(root, build, listing, small, big, extra=(), name="parvane"):
    """parvaned sharing every file of the listing and the extra files; with the numbers of
    all its shares by path."""
    folder = os.path.join(root, name)
    shutil.copytree(os.path.join(build, "parvane"), folder, symlinks=True)
    for state in ("parvane.mdb", "parvane.mdb-wal", "parvane.mdb-shm", "parvane.ini", "Upload"):
        target = os.path.join(folder, state)
        if os.path.isdir(target):
            shutil.rmtree(target)
        elif os.path.exists(target):
            os.remove(target)
    port = free_port()
    with open(os.path.join(folder, "parvane.ini"), "w") as f:
        # One load generator stands for many clients here: its connections are not
        # held to the limit of one address.
        f.write("[System]\r\nPort=%d\r\nMaxPerAddress=1024\r\nMapPort=0\r\n" % port)
    setup = os.path.join(build, "tests", "browser", "parvane_store_setup")
    args = [setup, folder, "account", "Bench", USER, PASSWORD, "1", "0"]
    for entry in sorted(os.listdir(listing)):
        args += ["share", os.path.join(listing, entry), "0"]
    for path in extra:
        args += ["share", path, "0"]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    numbers = {line.split(" ", 2)[2]: int(line.split(" ", 2)[1]) for line in out.splitlines()}
    server = Server(name, [os.path.join(folder, "parvaned")], port, root, os.path.join(root, name + ".log"))
    return server, folder, numbers


def start_nginx(root, certificate, key):
    port = free_port()
    tls_port = free_port()
    os.makedirs(os.path.join(root, "nginx"))
    with open(os.path.join(HERE, "nginx.conf")) as f:
        conf = f.read()
    user = ""
    if os.geteuid() == 0:  # the workers would otherwise drop to a user who cannot read the files
        import grp
        import pwd
        user = "user %s %s;" % (pwd.getpwuid(0).pw_name, grp.getgrgid(0).gr_name)
    conf = conf.replace("@ROOT@", root).replace("@PORT@", str(port)).replace("@USER@", user)
    conf = conf.replace("@TLSPORT@", str(tls_port)).replace("@CERT@", certificate).replace("@KEY@", key)
    path = os.path.join(root, "nginx", "nginx.conf")
    with open(path, "w") as f:
        f.write(conf)
    server = Server("nginx", ["nginx", "-p", os.path.join(root, "nginx"), "-c", path,
                              "-e", os.path.join(root, "nginx", "error.log")],
                    port, root, os.path.join(root, "nginx.log"))
    server.tls_base = "https://127.0.0.1:%d" % tls_port
    return server


def friend_under_guessing(parvane, small_no, seconds=GUESS_SECONDS):
    """A signed-in friend's 1 KiB downloads while 64 connections guess passwords, each
    from an address of its own with a new password every time: the friend's p99 in ms."""
    import base64
    import threading
    def request(source, target, user, password):
        auth = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        with socket.create_connection(("127.0.0.1", parvane.port), timeout=30, source_address=(source, 0)) as s:
            s.sendall(("GET %s HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n" % (target, auth)).encode())
            while s.recv(65536):
                pass
    friend_target = "/download.htm?file=%d" % small_no
    request("127.0.0.5", friend_target, USER, PASSWORD)  # the friend's one slow check, before the flood
    stop = time.monotonic() + seconds
    def guess(n):
        count = 0
        while time.monotonic() < stop:
            try:
                request("127.0.3.%d" % (10 + n), "/index.htm", USER, "guess-%d-%d" % (n, count))
            except OSError:
                pass
            count += 1
    def guess_all():
        threads = [threading.Thread(target=guess, args=(n,)) for n in range(GUESS_CONNECTIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    # The guessers run in a process of their own: as threads beside the friend's loop they
    # would make each of its steps wait for Python's interpreter lock, and the friend's
    # times would be the load generator's.
    import multiprocessing
    guessers = multiprocessing.get_context("fork").Process(target=guess_all)
    guessers.start()
    latencies = []
    while time.monotonic() < stop:
        began = time.monotonic()
        request("127.0.0.5", friend_target, USER, PASSWORD)
        latencies.append((time.monotonic() - began) * 1000.0)
    guessers.join(CURL_MAX_S)
    if guessers.is_alive():
        guessers.kill()
    latencies.sort()
    return latencies[min(len(latencies) - 1, len(latencies) * 99 // 100)] if latencies else None


def start_python(root, data):
    port = free_port()
    return Server("python", [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                             "--directory", data], port, root, os.path.join(root, "python.log"))


def ratio(value, reference):
    if value is None or reference in (None, 0):
        return ""
    return "%.2f" % (value / reference)


def small_rows(ctx):
    rows, curve = small_downloads(ctx, "1 KiB download, new connection", CONCURRENCY)
    write_curve(curve, ctx.out_folder)
    return rows


def friend_rows(ctx):
    """The same 1 KiB download by a friend the service knows by the address 127.0.0.1,
    added and removed again with parvaned's own account commands, as a user would."""
    command = os.path.join(ctx.folder, "parvaned")
    subprocess.run([command, "account", "add", FRIEND, "--address", "127.0.0.1"],
                   capture_output=True, text=True, check=True)
    try:
        rows, _ = small_downloads(ctx, "1 KiB download by a friend known by address, new connection",
                                  FRIEND_CONCURRENCY, ceiling=False, python=False)
    finally:
        subprocess.run([command, "account", "remove", FRIEND], capture_output=True, text=True, check=True)
    return rows


def note_page_end(ctx, runs):
    note = ("parvaned's list page carries no Content-Length and ends when the connection closes; "
            "wrk counts that end as a read error after it has counted the response")
    if any(r["errors"] for r in runs["parvaned"]) and note not in ctx.notes:
        ctx.notes.append(note)


def list_rows(ctx):
    """The list page of LIST_FILES shares against nginx's autoindex of as many files, in turns."""
    urls = {name: ctx.urls[name]["list"] for name in ("parvaned", "nginx")}
    what = "list page of %d files" % LIST_FILES
    runs, _, _ = in_turns(what, urls, LIST_CONCURRENCY, ctx.notes)
    note_page_end(ctx, runs)
    log("bench: python %s, %d at once" % (what, LIST_CONCURRENCY))
    runs["python"] = [wrk(ctx.urls["python"]["list"], LIST_CONCURRENCY)]
    return [("%s, c=%d: requests/s (median of %d)" % (what, LIST_CONCURRENCY, PAIRS), medians(runs, "rate"),
             ">= 0.5", True, pair_ratio(runs, "rate"))]


def long_list_rows(ctx):
    """The list page of LONG_LIST_FILES shares, from a service of its own, against nginx's
    autoindex of a folder of as many files, in turns."""
    server, _, _ = start_parvane(ctx.root, ctx.build, ctx.long_listing, None, None, name="parvane-long")
    ctx.servers.append(server)
    try:
        urls = {"parvaned": server.base + "/", "nginx": ctx.nginx.base + "/long/"}
        runs, _, _ = in_turns("list page of %d files" % LONG_LIST_FILES, urls, LIST_CONCURRENCY, ctx.notes)
        note_page_end(ctx, runs)
    finally:
        server.stop()
        ctx.servers.remove(server)
    runs["python"] = []
    return [("list page of %d files, c=%d: requests/s (median of %d)" % (LONG_LIST_FILES, LIST_CONCURRENCY, PAIRS),
             medians(runs, "rate"), ">= 0.5", True, pair_ratio(runs, "rate"))]


def download_rows(ctx):
    one, eight = {}, {}
    for name in NAMES:
        log("bench: %s one 1 GiB download" % name)
        one[name] = sorted(download_rate(ctx.urls[name]["big"]) for _ in range(DOWNLOAD_RUNS))[DOWNLOAD_RUNS // 2]
        log("bench: %s %d 1 GiB downloads at once" % (name, PARALLEL_DOWNLOADS))
        eight[name] = parallel_rate(ctx.urls[name]["big"], PARALLEL_DOWNLOADS)
    ctx.one_download = one["parvaned"]
    return [("one 1 GiB download: MB/s", one, ">= 0.9", True),
            ("%d 1 GiB downloads at once: MB/s in all" % PARALLEL_DOWNLOADS, eight, ">= 0.5", True)]


def tls_rows(ctx):
    """HTTPS on the same port, against nginx with the same certificate."""
    urls, nginx = ctx.urls, ctx.nginx
    tls_urls = {
        "parvaned": {"big": urls["parvaned"]["big"].replace("http://", "https://"),
                     "small": urls["parvaned"]["small"].replace("http://", "https://")},
        "nginx": {"big": nginx.tls_base + "/list/big.bin", "small": nginx.tls_base + "/list/small.bin"},
    }
    # Both in turns, nginx then Parvane, as the 1 KiB rows: a busy moment of the host then
    # falls on both servers, and the median of the pairs' ratios is kept.
    downloads = {"parvaned": [], "nginx": []}
    for turn in range(DOWNLOAD_RUNS):
        for name in ("nginx", "parvaned"):
            log("bench: %s one 1 GiB download over TLS (%d of %d)" % (name, turn + 1, DOWNLOAD_RUNS))
            downloads[name].append({"rate": download_rate(tls_urls[name]["big"], ["-k"])})
    small = {name: tls_urls[name]["small"] for name in ("parvaned", "nginx")}
    handshakes, _, _ = in_turns("new TLS connections", small, TLS_CONCURRENCY, ctx.notes)
    return [("one 1 GiB download over TLS: MB/s (median of %d)" % DOWNLOAD_RUNS,
             dict(medians(downloads, "rate"), python=None), ">= 0.8", True, pair_ratio(downloads, "rate")),
            ("new TLS connections, 1 KiB, c=%d: per second (median of %d)" % (TLS_CONCURRENCY, PAIRS),
             dict(medians(handshakes, "rate"), python=None), ">= 0.6", True, pair_ratio(handshakes, "rate"))]


def guess_rows(ctx):
    log("bench: a friend's downloads during a guessing flood of %d connections" % GUESS_CONNECTIONS)
    return [("friend's 1 KiB download p99 during %d guessers: ms" % GUESS_CONNECTIONS,
             {"parvaned": friend_under_guessing(ctx.parvane, ctx.small_no), "nginx": None, "python": None},
             "< 50 ms", False)]


def zip_rows(ctx):
    """Several files as one zip, built while it is sent; beside one download of as many
    bytes from the same service when that ran too."""
    zip_url = ctx.parvane.base + "/zip.htm?files=" + ",".join(str(ctx.numbers[path]) for path in ctx.zipped)
    log("bench: parvaned zip of %d files of %d MiB" % (ZIP_FILES, ZIP_FILE_BYTES >> 20))
    zip_mb = sorted(zip_rate(zip_url, ZIP_FILES * ZIP_FILE_BYTES) for _ in range(DOWNLOAD_RUNS))[DOWNLOAD_RUNS // 2]
    if ctx.one_download is not None:
        ctx.notes.append("zip of %d x %d MiB against one 1 GiB download from parvaned: %s"
                         % (ZIP_FILES, ZIP_FILE_BYTES >> 20, ratio(zip_mb, ctx.one_download)))
    return [("zip of %d x %d MiB: MB/s" % (ZIP_FILES, ZIP_FILE_BYTES >> 20),
             {"parvaned": zip_mb, "nginx": None, "python": None}, "", True)]


def upload_rows(ctx):
    # A friend uploads from the list page, which already paid the one slow password
    # check of this process; the upload itself is what is measured.
    parvane, nginx, upload = ctx.parvane, ctx.nginx, ctx.upload
    subprocess.run(curl_args(["-u", "%s:%s" % (USER, PASSWORD), parvane.base + "/"]), check=True)
    rows = []
    for size, label in UPLOAD_SIZES:
        log("bench: %s uploads" % label)
        write_random(upload, size)
        warm(upload)
        up = {
            "parvaned": max(upload_rate(["-u", "%s:%s" % (USER, PASSWORD), "-F", "file=@" + upload,
                                         parvane.base + "/"], os.path.join(ctx.folder, "Upload", "upload.bin"), size)
                            for _ in range(RUNS)),
            "nginx": max(upload_rate(["-T", upload, nginx.base + "/dav/upload.bin"],
                                     os.path.join(ctx.root, "dav", "upload.bin"), size)
                         for _ in range(RUNS)),
            "python": None,
        }
        os.remove(upload)
        rows.append(("%s upload (nginx: WebDAV PUT): MB/s" % label, up, ">= 1.0", True))
    return rows


def memory_rows(ctx):
    idle_after = rss_kib(ctx.parvane.pids())
    log("bench: resident memory during %d downloads" % MEMORY_DOWNLOADS)
    memory = {}
    for name, server in (("parvaned", ctx.parvane), ("nginx", ctx.nginx), ("python", ctx.python)):
        memory[name], busy = rss_during_downloads(server, ctx.urls[name]["big"])
        if busy < MEMORY_DOWNLOADS:
            ctx.notes.append("%s: only %d of %d downloads were connected while memory was read"
                             % (name, busy, MEMORY_DOWNLOADS))
    idle = {"parvaned": ctx.idle_start, "nginx": rss_kib(ctx.nginx.pids()), "python": rss_kib(ctx.python.pids())}
    mib = lambda d: {k: (v / 1024.0 if v is not None else None) for k, v in d.items()}
    return [("resident memory idle, after start: MiB", mib(idle), "<= 6 MiB", False),
            ("resident memory idle, after the runs before it: MiB", mib(dict(idle, parvaned=idle_after)), "", False),
            ("resident memory, %d downloads: MiB" % MEMORY_DOWNLOADS, mib(memory), "<= 16 MiB", False)]


# Every workload by the name --only knows it, in the order of a full run.
WORKLOADS = (("small", small_rows), ("friend", friend_rows), ("list", list_rows), ("long", long_list_rows),
             ("download", download_rows), ("tls", tls_rows), ("guess", guess_rows), ("zip", zip_rows),
             ("upload", upload_rows), ("memory", memory_rows))


class Context:
    """What the workloads share: the servers, their addresses, the files, the notes."""
    one_download = None  # MB/s of parvaned's single 1 GiB download, once measured


def parse_arguments(argv):
    """bench/run [build folder [results folder]] [--only NAME,...]"""
    positional, only = [], [name for name, _ in WORKLOADS]
    known = set(only)
    i = 0
    while i < len(argv):
        if argv[i] == "--only" and i + 1 < len(argv):
            only = [name.strip() for name in argv[i + 1].split(",") if name.strip()]
            unknown = [name for name in only if name not in known]
            if unknown or not only:
                sys.exit("bench: unknown workload %s; the workloads are %s"
                         % (", ".join(unknown) or "(none)", ",".join(n for n, _ in WORKLOADS)))
            i += 2
        elif argv[i].startswith("-"):
            sys.exit("usage: bench/run [build folder [results folder]] [--only %s]"
                     % ",".join(n for n, _ in WORKLOADS))
        else:
            positional.append(argv[i])
            i += 1
    build = os.path.abspath(positional[0] if positional else "build")
    out_folder = os.path.abspath(positional[1] if len(positional) > 1 else os.path.join(build, "bench-results"))
    return build, out_folder, set(only)


def main():
    build, out_folder, chosen = parse_arguments(sys.argv[1:])
    for tool in ("wrk", "nginx", "curl", "ss"):
        if shutil.which(tool) is None:
            sys.exit("bench: %s is missing (scripts/setup installs it)" % tool)
    if not os.path.exists(os.path.join(build, "parvane", "parvaned")):
        sys.exit("bench: no %s/parvane/parvaned; build it first" % build)

    load_before = load_average()
    ctx = Context()
    ctx.build, ctx.out_folder, ctx.notes, ctx.servers = build, out_folder, [], []
    ctx.root = root = tempfile.mkdtemp(prefix="parvane-bench-")
    os.chmod(root, 0o755)
    try:
        log("bench: writing the files in " + root)
        data, listing, small, big, ctx.upload, ctx.zipped, ctx.long_listing = prepare_files(root)
        ctx.parvane, ctx.folder, ctx.numbers = start_parvane(root, build, listing, small, big, ctx.zipped)
        ctx.small_no, big_no = ctx.numbers[small], ctx.numbers[big]
        ctx.servers.append(ctx.parvane)
        ctx.idle_start = rss_kib(ctx.parvane.pids())
        ctx.nginx = start_nginx(root, os.path.join(ctx.folder, "parvane.crt"), os.path.join(ctx.folder, "parvane.key"))
        ctx.servers.append(ctx.nginx)
        ctx.python = start_python(root, data)
        ctx.servers.append(ctx.python)
        parvane, nginx, python = ctx.parvane, ctx.nginx, ctx.python
        ctx.urls = {
            "parvaned": {"small": parvane.base + "/download.htm?file=%d" % ctx.small_no, "list": parvane.base + "/",
                         "big": parvane.base + "/download.htm?file=%d" % big_no},
            "nginx": {"small": nginx.base + "/list/small.bin", "list": nginx.base + "/list/",
                      "big": nginx.base + "/list/big.bin"},
            "python": {"small": python.base + "/list/small.bin", "list": python.base + "/list/",
                       "big": python.base + "/list/big.bin"},
        }
        rows = []  # (label, {server: value}, goal, higher is better[, its own ratio])
        for name, workload in WORKLOADS:
            if name in chosen:
                rows += workload(ctx)
        print_table(rows, ctx.notes, load_before)
    finally:
        for server in ctx.servers:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)


def fmt(value):
    if value is None:
        return "n/a"
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    return "%.2f" % value


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def print_table(rows, notes, load_before):
    cpus = os.cpu_count()
    print("Web benchmark on 127.0.0.1, %d CPUs, load average %s before and %s after; wrk -t%d -d%ds with "
          "\"Connection: close\"; 1 KiB rows and list pages: nginx and Parvane in turns, medians of %d pairs; "
          "other rates: "
          "best of %d runs; 1 GiB download: median of %d; nginx %s with sendfile and worker_processes auto."
          % (cpus, load_before, load_average(), WRK_THREADS, WRK_SECONDS, PAIRS, RUNS, DOWNLOAD_RUNS,
             nginx_version()))
    print()
    print("| Workload | Parvane | nginx | python http.server | Parvane / nginx | python / nginx | Goal |")
    print("|---|---:|---:|---:|---:|---:|---|")
    for row in rows:
        label, values, goal = row[0], row[1], row[2]
        p, n, y = values.get("parvaned"), values.get("nginx"), values.get("python")
        # A row measured in pairs brings the median of its pairs' ratios.
        own = ("%.2f" % row[4]) if len(row) > 4 and row[4] is not None else ratio(p, n)
        print("| %s | %s | %s | %s | %s | %s | %s |" % (label, fmt(p), fmt(n), fmt(y), own, ratio(y, n), goal))
    if notes:
        print()
        for note in notes:
            print("- " + note)


def nginx_version():
    out = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr
    match = re.search(r"nginx/(\S+)", out)
    return match.group(1) if match else "?"


if __name__ == "__main__":
    main()
