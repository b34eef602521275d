# Samba on the loopback address serving one folder as the program folder's share: smbd in the
# foreground on a free high port, every directory of its own under a temporary folder, guests
# let in. The share's lines are the guide's, read from docs/GUIDE.md, so the guide is what the
# test tries; a case may change or add lines to measure what each setting does.
import getpass
import grp
import os
import re
import signal
import socket
import subprocess
import time

SMBD = '/usr/sbin/smbd'
SHARE = 'KVDQ'
GUIDE_BLOCK = re.compile(r'<!-- smb\.conf share -->\s*```[a-z]*\n(.*?)```', re.S)


class CannotRun(Exception):
    """Samba cannot run here at all (not installed, or it will not start)."""


def guide_share_lines(guide_path):
    """The share section of smb.conf as the guide gives it, without its [name] line."""
    with open(guide_path, encoding='utf-8') as guide:
        found = GUIDE_BLOCK.search(guide.read())
    if not found:
        raise AssertionError(guide_path + ': no "<!-- smb.conf share -->" block')
    lines = [line.strip() for line in found.group(1).splitlines()]
    return [line for line in lines if line and not line.startswith(('[', '#', ';'))]


def set_option(lines, option, value):
    """lines with option set to value (replaced where the guide sets it, else added)."""
    key = option.lower()
    kept = [line for line in lines if line.split('=')[0].strip().lower() != key]
    return kept + ['%s = %s' % (option, value)]


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


class SambaServer:
    def __init__(self, folder, work, share_lines, global_lines=()):
        self.folder, self.work = folder, work
        self.port = free_port()
        os.makedirs(work, exist_ok=True)
        self.conf = os.path.join(work, 'smb.conf')
        with open(self.conf, 'w') as conf:
            conf.write(self._config(share_lines, global_lines))
        self.log = os.path.join(work, 'smbd.out')
        self.proc = None

    def _config(self, share_lines, global_lines):
        dirs = {}
        for name in ('pid', 'lock', 'state', 'cache', 'private', 'ncalrpc'):
            dirs[name] = os.path.join(self.work, name)
            os.makedirs(dirs[name], exist_ok=True)
        user = getpass.getuser()
        group = grp.getgrgid(os.getgid()).gr_name
        test_only = [
            'guest ok = yes',  # the test's client logs in as a guest ...
            'force user = ' + user,  # ... and works as the user who runs the test
        ]
        share = [line.replace('kvdquillmere', group) for line in share_lines]
        share = [re.sub(r'^path\s*=.*', 'path = ' + self.folder, line) for line in share]
        return '\n'.join([
            '[global]',
            'interfaces = lo', 'bind interfaces only = yes', 'smb ports = %d' % self.port,
            'disable netbios = yes', 'server role = standalone server',
            'map to guest = Bad User', 'guest account = ' + user,
            'pid directory = ' + dirs['pid'], 'lock directory = ' + dirs['lock'],
            'state directory = ' + dirs['state'], 'cache directory = ' + dirs['cache'],
            'private dir = ' + dirs['private'], 'ncalrpc dir = ' + dirs['ncalrpc'],
            'log file = ' + os.path.join(self.work, 'log.%m'), 'log level = 1',
            'load printers = no', 'printcap name = /dev/null', 'disable spoolss = yes',
            *global_lines,
            '[%s]' % SHARE, *share, *test_only, ''])

    def start(self):
        if not os.access(SMBD, os.X_OK):
            raise CannotRun(SMBD + ' is not installed (Debian package samba)')
        out = open(self.log, 'w')
        self.proc = subprocess.Popen(
            [SMBD, '--foreground', '--no-process-group', '--debug-stdout', '-s', self.conf],
            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True)  # its own group: smbd's children end with it
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise CannotRun('smbd ended at once with status %d:\n%s' %
                                (self.proc.returncode, self.tail()))
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise CannotRun('smbd did not listen on port %d within 20 s:\n%s' % (self.port, self.tail()))

    def tail(self, lines=15):
        with open(self.log, errors='replace') as log:
            return ''.join(log.readlines()[-lines:])

    def stop(self):
        if not self.proc:
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.proc.pid, sig)
                self.proc.wait(10)
                break
            except ProcessLookupError:
                break
            except subprocess.TimeoutExpired:
                continue

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
