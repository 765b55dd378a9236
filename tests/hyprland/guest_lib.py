"""The test machine's side of the Hyprland suite: Hyprland itself, the popup
and Waybar as the test user meets them, read through hyprctl and grim, and
clicked and typed at through the virtual-pointer and virtual-keyboard
protocols (wlrctl, wtype)."""
import glob
import json
import os
import shutil
import signal
import subprocess
import time

HOST = "/host"
T0 = time.monotonic()


def log(message):
    print(f"[{time.monotonic() - T0:7.1f}] {message}", flush=True)


def eventually(check, seconds=30.0, step=0.2):
    """Polls `check` until it returns something true; that value, else None."""
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


class Results:
    """One JSON line per case in the shared folder, read by the host."""

    def __init__(self, path=f"{HOST}/results.jsonl"):
        self.path = path
        self.group = ""

    def record(self, case, ok, detail=""):
        log(f"{'ok' if ok else 'FAILED'}: {case} {detail}")
        with open(self.path, "a") as f:
            f.write(json.dumps({"group": self.group, "case": case, "ok": bool(ok), "detail": detail}) + "\n")
        return ok


def end_process_group(proc):
    """Ends a process started in a session of its own, with its children."""
    if proc and proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def drm_holders():
    """Our processes that have a DRM device open."""
    holders = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("/dev/dri/"):
                    holders.append(pid)
                    break
            except OSError:
                continue
    return holders


class Hyprland:
    """One Hyprland on the machine's virtual GPU, started and waited for on its
    socket; restarted when a case made it crash."""

    def __init__(self, monitor_lines):
        self.monitor_lines = monitor_lines
        self.proc = None
        self.env = dict(os.environ)
        self.starts = 0

    def config(self):
        lines = list(self.monitor_lines) + [
            "misc {",
            "  disable_hyprland_logo = true",
            "  disable_splash_rendering = true",
            "}",
            "debug {",
            "  disable_logs = false",
            "}",
        ]
        return "\n".join(lines) + "\n"

    def start(self, extra_lines=()):
        # The last Hyprland's seat and GPU must be free before this one asks
        # for them, or its backend fails to start.
        if not eventually(lambda: not drm_holders(), 30):
            raise RuntimeError(f"the GPU is still held by {drm_holders()}")
        home = os.environ["HOME"]
        os.makedirs(f"{home}/.config/hypr", exist_ok=True)
        with open(f"{home}/.config/hypr/hyprland.conf", "w") as f:
            f.write(self.config() + "".join(line + "\n" for line in extra_lines))
        runtime = os.environ["XDG_RUNTIME_DIR"]
        shutil.rmtree(f"{runtime}/hypr", ignore_errors=True)
        self.starts += 1
        self.log_path = f"{HOST}/hyprland-{self.starts}.log"
        env = dict(os.environ)
        for k in ("WAYLAND_DISPLAY", "HYPRLAND_INSTANCE_SIGNATURE"):
            env.pop(k, None)
        self.proc = subprocess.Popen(["Hyprland"], stdout=open(self.log_path, "w"), stderr=subprocess.STDOUT,
                                     env=env, start_new_session=True)
        started = time.monotonic()

        def socket():
            if self.proc.poll() is not None:
                raise RuntimeError(f"Hyprland ended at start with {self.proc.returncode}")
            found = glob.glob(f"{runtime}/hypr/*/.socket.sock")
            return found[0] if found else None

        sock = eventually(socket, 180)
        if not sock:
            raise RuntimeError("Hyprland opened no socket within 180 s")
        self.env = dict(os.environ)
        self.env["HYPRLAND_INSTANCE_SIGNATURE"] = os.path.basename(os.path.dirname(sock))
        self.env["WAYLAND_DISPLAY"] = "wayland-1"
        if not eventually(lambda: self.monitors(), 120):
            raise RuntimeError("hyprctl got no monitor from Hyprland within 120 s")
        log(f"Hyprland {self.version()} up in {time.monotonic() - started:.1f} s")

    def ctl(self, *args, parse=True, timeout=20):
        try:
            out = subprocess.run(["hyprctl", *(["-j"] if parse else []), *args], env=self.env,
                                 capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        if out.returncode != 0:
            return None
        if not parse:
            return out.stdout
        try:
            return json.loads(out.stdout)
        except json.JSONDecodeError:
            return None

    def version(self):
        v = self.ctl("version")
        return v.get("tag", "?") if isinstance(v, dict) else "?"

    def monitors(self):
        return self.ctl("monitors")

    def alive(self):
        return self.proc is not None and self.proc.poll() is None and isinstance(self.ctl("version"), dict)

    def crash_report(self):
        """The newest crash report's text, copied to the shared folder."""
        reports = sorted(glob.glob(os.path.expanduser("~/.cache/hyprland/hyprlandCrashReport*.txt")),
                         key=os.path.getmtime)
        if not reports:
            return ""
        shutil.copy(reports[-1], HOST)
        with open(reports[-1], errors="replace") as f:
            return f.read()

    def layers(self, namespace):
        """Every layer surface of `namespace`: (monitor name, x, y, w, h)."""
        doc = self.ctl("layers") or {}
        found = []
        for monitor, data in doc.items():
            for level in (data.get("levels") or {}).values():
                for s in level:
                    if s.get("namespace") == namespace:
                        found.append((monitor, s["x"], s["y"], s["w"], s["h"]))
        return found

    def move_pointer(self, x, y):
        self.ctl("dispatch", "movecursor", str(x), str(y), parse=False)

    def click(self, x, y):
        self.move_pointer(x, y)
        time.sleep(0.2)
        subprocess.run(["wlrctl", "pointer", "click", "left"], env=self.env, timeout=20)

    def keys(self, *args):
        """wtype's arguments, such as "-k", "Tab"."""
        subprocess.run(["wtype", *args], env=self.env, timeout=20)

    def stop(self):
        end_process_group(self.proc)
        self.proc = None


class Popup:
    """pellor-calendar as the installed package runs it, with a home of its own."""

    def __init__(self, hypr, name):
        self.hypr = hypr
        self.name = name
        self.home = f"/tmp/home-{name}"
        os.makedirs(self.home, exist_ok=True)
        self.proc = None
        self.logs = []

    def env(self, extra=None):
        env = dict(self.hypr.env)
        env.update(HOME=self.home, XDG_CONFIG_HOME=f"{self.home}/.config", XDG_DATA_HOME=f"{self.home}/.local/share",
                   XDG_CACHE_HOME=f"{self.home}/.cache", XDG_STATE_HOME=f"{self.home}/.local/state")
        env.update(extra or {})
        return env

    def write_config(self, text):
        os.makedirs(f"{self.home}/.config/pellor-calendar", exist_ok=True)
        with open(f"{self.home}/.config/pellor-calendar/config.toml", "w") as f:
            f.write(text)

    def run(self, *args):
        return subprocess.run(["pellor-calendar", *args], env=self.env(), capture_output=True, text=True, timeout=60)

    def start(self, *args, extra_env=None):
        path = f"{HOST}/popup-{self.name}-{len(self.logs) + 1}.log"
        self.logs.append(path)
        self.proc = subprocess.Popen(["pellor-calendar", *args], env=self.env(extra_env), stdout=open(path, "w"),
                                     stderr=subprocess.STDOUT, start_new_session=True)
        return self.proc

    def card(self, seconds=60, want=lambda c: True):
        """The popup's layer surface once Hyprland has mapped it."""
        def mapped():
            if self.proc and self.proc.poll() is not None:
                raise RuntimeError(f"the popup ended with {self.proc.returncode}")
            cards = [c for c in self.hypr.layers("pellor-calendar") if c[3] > 0 and c[4] > 0]
            return cards[0] if len(cards) == 1 and want(cards[0]) else None
        return eventually(mapped, seconds)

    def hidden(self, seconds=20):
        return eventually(lambda: not self.hypr.layers("pellor-calendar"), seconds)

    def stop(self):
        end_process_group(self.proc)
        self.proc = None
