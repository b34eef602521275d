#!/usr/bin/python3
# The program folder on a Samba share, on one machine: smbd on the loopback address serving a
# folder with the guide's share section, an SMB2 client of our own behaving as a Windows xBase
# program (xbase_client.py, file_log.py), and our programs working on the server's files beside
# it. Cases:
#   rounds      the client appends, locks, seeks and opens exclusively while kvdtables append and
#               kvdcopy write on the server: every acknowledged record once, checks clean, every
#               name found, no read through SMB that misses a server-side write
#   caching     which settings let a client cache (lease or oplock) past a server-side write
#   locks       byte locks cross both ways, our own exclusive open's byte lock included
#   exclusive   a client's deny-all open keeps other SMB clients out, not the server's programs
#   never       the settings the guide forbids, each with the harm it does here
# Usage: tst_samba_share.py KVDTABLES KVDCOPY GUIDE.md [CASE...]. SAMBA_ROUNDS (default 20) sets
# the rounds; SAMBA_SHARE_EXTRA ("option = value;...") adds share lines to the rounds' share.
# Exit status 77 (skipped) only when smbd or impacket cannot run at all.
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
SKIP = 77

try:
    import xbase_client as xc
    from file_log import FileLogProgram, record_bytes
except ImportError as e:  # impacket is Debian's python3-impacket, for /usr/bin/python3
    print('SKIP: impacket cannot be imported (%s); scripts/setup.sh installs python3-impacket' % e)
    sys.exit(SKIP)
import samba_server as ss

KVDTABLES, KVDCOPY, GUIDE = sys.argv[1:4]
SETTINGS_FIELDS = 'LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)'
LOG_FIELDS = 'DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)'


def run(*args, stdin='', timeout=120):
    done = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout + done.stderr


class Folder:
    """The program folder with fresh tables, settings that let kvdcopy run, and its extracts."""

    def __init__(self, root):
        self.path = os.path.join(root, 'kvd')
        self.src, self.dst = os.path.join(root, 'src'), os.path.join(root, 'dst')
        for folder in (self.path, self.src, self.dst):
            os.makedirs(folder)
        self.dbf = os.path.join(self.path, 'FILELOG.DBF')
        for args in (('create', os.path.join(self.path, 'RNQSYS.DBF'), SETTINGS_FIELDS),
                     ('create', self.dbf, LOG_FIELDS), ('index', self.dbf, 'FILENAME', 'FILENAME')):
            status, out = run(KVDTABLES, *args)
            assert status == 0, out
        status, out = run(KVDCOPY, '--data', self.path, '--set', 'LOCCODE=QMR', 'PMS=OnQ',
                          'COPYFROM=' + self.src, 'COPYTO=' + self.dst)
        assert status == 0, out

    def extract(self, name):
        with open(os.path.join(self.src, name), 'w') as f:
            f.write('<x/>')

    def append(self, names):
        rows = ''.join('20260101\t%s\t20260101\tYES\n' % n for n in names)
        return run(KVDTABLES, 'append', self.dbf, stdin=rows)

    def names(self):
        status, out = run(KVDTABLES, 'dump', self.dbf)
        assert status == 0, out
        return [line.split('\t')[1] for line in out.splitlines()[1:]]

    def header_count(self):
        with open(self.dbf, 'rb') as f:
            return int.from_bytes(f.read(8)[4:8], 'little')


class Case:
    def __init__(self, name):
        self.name, self.faults, self.notes = name, [], []

    def expect(self, condition, fault):
        if not condition:
            self.faults.append(fault)
        return condition

    def note(self, text):
        self.notes.append(text)
        print('  ' + text, flush=True)


def share_lines(*changes):
    lines = ss.guide_share_lines(GUIDE)
    for option, value in changes:
        lines = ss.set_option(lines, option, value)
    return lines


def serving(root, lines, global_lines=()):
    folder = Folder(root)
    server = ss.SambaServer(folder.path, os.path.join(root, 'samba'), lines, global_lines)
    return folder, server


def client(server, cache=True):
    return xc.XbaseClient('127.0.0.1', server.port, ss.SHARE, cache=cache)


def while_polling(smb_client, work):
    """Runs work (a server-side program) while the client answers breaks, as a Windows client
    does at any time; without that, a kernel oplock break would keep the program waiting."""
    result = {}
    thread = threading.Thread(target=lambda: result.setdefault('value', work()))
    thread.start()
    while thread.is_alive():
        smb_client.take_breaks()
        thread.join(0.005)
    smb_client.take_breaks()
    return result['value']


# --- rounds -------------------------------------------------------------------------------

def case_rounds(case, root):
    rounds = int(os.environ.get('SAMBA_ROUNDS', '20'))
    changes = [tuple(p.strip() for p in item.split('=', 1))
               for item in os.environ.get('SAMBA_SHARE_EXTRA', '').split(';') if '=' in item]
    folder, server = serving(root, share_lines(*changes))
    with server:
        program = FileLogProgram(client(server))
        program.open_shared()
        server_acked, extracts_acked, refusals = [], set(), []
        stop = threading.Event()
        failures = []

        def guarded(work):
            def body():
                try:
                    work()
                except Exception:
                    failures.append(traceback.format_exc())
                    stop.set()
            return body

        def appends(r):
            for batch in range(3):
                names = ['SRV%02d%02d%02d' % (r, batch, i) for i in range(5)]
                status, out = folder.append(names)
                (server_acked.extend(names) if status == 0 else refusals.append(out.strip()))

        def copies(r):
            for i in range(3):
                folder.extract('R%02d%d010126.xml' % (r, i))
            status, out = run(KVDCOPY, '--data', folder.path)
            if status == 0:
                extracts_acked.update(os.listdir(folder.src))
            else:
                refusals.append(out.strip())

        def client_side(r, done):
            i = 0
            while not done.is_set() or i < 6:
                name = 'WIN%02d%03d' % (r, i)
                if not program.append(name, index_lock=i % 2 == 0):
                    refusals.append('client: header lock not granted for ' + name)
                if i % 3 == 1:
                    program.seek()
                if i == 3:
                    program.hold_exclusively(0.15)
                i += 1

        for r in range(rounds):
            done = threading.Event()
            server_side = [threading.Thread(target=guarded(lambda: appends(r))),
                           threading.Thread(target=guarded(lambda: copies(r)))]
            for thread in server_side:
                thread.start()
            side = threading.Thread(target=guarded(lambda: client_side(r, done)))
            side.start()
            for thread in server_side:
                thread.join()
            done.set()
            side.join()
            if stop.is_set():
                break
            # After the round: a read through the client's open must see every record written
            # on the server (the stale reads are counted inside the client).
            seen = set(program.names_seen())
            missed = [n for n in server_acked + sorted(extracts_acked) if n not in seen]
            case.expect(not missed, 'round %d: the client does not see %s' % (r, missed[:5]))
        for failure in failures:
            case.expect(False, failure)
        program.close()
        stale = program.client.stale_reads
        # The client keyed nothing: the next group of ours keys what it appended.
        status, out = folder.append(['FINAL'])
        case.expect(status == 0, 'the closing append failed: ' + out)
        server_acked.append('FINAL')
    names = folder.names()
    everyone = server_acked + sorted(extracts_acked) + program.appended
    for name in everyone:
        case.expect(names.count(name) == 1, '%s is in the log %d times' % (name, names.count(name)))
    twice = sorted({n for n in names if names.count(n) > 1})
    case.expect(not twice, 'in the log more than once: %s' % twice[:10])
    status, out = run(KVDTABLES, 'check', folder.dbf)
    case.expect(status == 0, 'kvdtables check: ' + out)
    status, out = run(KVDTABLES, 'seek', folder.dbf, 'FILENAME', '-', stdin='\n'.join(everyone) + '\n')
    case.expect(status == 0, 'kvdtables seek: not every name found')
    case.expect(not stale, 'reads through SMB that missed a server-side write: %s' % stale[:5])
    case.note('%d rounds (share: %s): %d records by kvdtables, %d extracts by kvdcopy, %d by the '
              'client; %d exclusive holds, %d with a server-side write inside; %d refusals; '
              '%d stale reads; %d breaks' % (
                  rounds, '; '.join(share_lines(*changes)), len(server_acked),
                  len(extracts_acked), len(program.appended), program.exclusive_holds,
                  len(program.changed_while_exclusive), len(refusals), len(stale),
                  program.client.breaks))
    for refusal in refusals[:5]:
        case.note('refused: ' + refusal.replace('\n', ' | ')[:200])


# --- caching ------------------------------------------------------------------------------

# (name, share changes, global lines, a client may cache past a server-side write)
CACHING = [
    ('Samba defaults (oplocks, leases)', [('oplocks', 'yes'), ('level2 oplocks', 'yes')], [], True),
    ('leases off, oplocks on', [('oplocks', 'yes'), ('level2 oplocks', 'yes')],
     ['smb2 leases = no'], True),
    ('fake oplocks = yes, leases off', [('fake oplocks', 'yes')], ['smb2 leases = no'], True),
    ('the guide (oplocks = no)', [], [], False),
    ('kernel oplocks = yes', [('oplocks', 'yes'), ('level2 oplocks', 'yes'),
                              ('kernel oplocks', 'yes')], [], False),
    ('kernel oplocks = yes, leases off', [('oplocks', 'yes'), ('level2 oplocks', 'yes'),
                                          ('kernel oplocks', 'yes')], ['smb2 leases = no'], False),
]


def case_caching(case, root):
    for at, (name, changes, global_lines, may_cache) in enumerate(CACHING):
        folder, server = serving(os.path.join(root, str(at)), share_lines(*changes), global_lines)
        with server:
            program = FileLogProgram(client(server))
            program.open_shared()
            granted = program.dbf.oplock, program.dbf.lease_state
            before = program.names_seen()
            started = time.monotonic()
            status, out = while_polling(program.client, lambda: folder.append(['SERVER1']))
            took = time.monotonic() - started
            case.expect(status == 0, name + ': kvdtables append: ' + out)
            seen = program.names_seen()
            stale = bool(program.client.stale_reads)
            case.expect(stale == may_cache,
                        '%s: a stale read %s' % (name, 'expected, none seen' if may_cache else
                                                 'seen: %s' % program.client.stale_reads))
            if not stale:
                case.expect('SERVER1' in seen and len(seen) == len(before) + 1,
                            name + ': the client does not see the server-side record')
            case.note('%-34s granted oplock 0x%02X lease %s; breaks %d; append %.2f s; %s' % (
                name, granted[0], granted[1], program.client.breaks, took,
                'STALE: the client read its cache' if stale else 'the client saw the write'))
            program.close()


# --- locks --------------------------------------------------------------------------------

def case_locks(case, root):
    folder, server = serving(root, share_lines())
    with server:
        smb = client(server)
        dbf = smb.open('FILELOG.DBF')
        # The client's header lock: a server-side append waits, then refuses, writing nothing.
        case.expect(smb.try_lock(dbf, xc.HEADER_LOCK), 'client header lock not granted')
        status, out = while_polling(smb, lambda: folder.append(['LOCKED']))
        case.expect(status != 0 and 'header of FILELOG.DBF is locked by another user' in out,
                    'append under the client\'s header lock: %d %s' % (status, out))
        smb.unlock(dbf, xc.HEADER_LOCK)
        # Our own exclusive work from a desk holds the open marker exclusively: it crosses too.
        case.expect(smb.try_lock(dbf, xc.OPEN_MARKER), 'client open marker lock not granted')
        folder.extract('X010126.xml')
        status, out = while_polling(smb, lambda: run(KVDCOPY, '--data', folder.path))
        case.expect(status == 2 and 'opened exclusively by another program' in out,
                    'kvdcopy beside an exclusive open marker: %d %s' % (status, out))
        smb.unlock(dbf, xc.OPEN_MARKER)
        # The other way: a server-side record lock keeps the client's record lock out.
        holder = subprocess.Popen([sys.executable, '-c', LOCAL_HOLDER, folder.dbf,
                                   str(xc.record_lock(1))], stdout=subprocess.PIPE, text=True)
        holder.stdout.readline()
        case.expect(not smb.try_lock(dbf, xc.record_lock(1)),
                    'the client took record 1\'s lock that a server-side program holds')
        holder.kill()
        holder.wait()
        case.expect(smb.lock(dbf, xc.record_lock(1), budget=2), 'record lock not freed')
        smb.close_all()
    case.expect('LOCKED' not in folder.names(), 'a refused append wrote its record')


# A server-side program holding one byte lock (an OFD lock, as our engine takes) until killed.
LOCAL_HOLDER = '''
import fcntl, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
F_OFD_SETLK = 37
fcntl.fcntl(fd, F_OFD_SETLK, struct.pack('hhqqi4x', fcntl.F_WRLCK, 0, int(sys.argv[2]), 1, 0))
print('held', flush=True)
time.sleep(60)
'''


# --- exclusive opens ----------------------------------------------------------------------

def case_exclusive(case, root):
    folder, server = serving(root, share_lines())
    with server:
        windows, desk = client(server), client(server)
        held = windows.open('FILELOG.DBF', exclusive=True)
        # Another SMB client (kvdcopy.exe on a desk, or a Linux desk through cifs, which opens
        # sharing read and write) is refused while the table is held exclusively.
        try:
            desk.open('FILELOG.DBF')
            case.expect(False, 'a shared SMB open got through a deny-all open')
        except xc.SmbError as e:
            case.expect(e.status == xc.STATUS_SHARING_VIOLATION, 'shared SMB open: %s' % e)
        # A server-side program does not see it (share modes stay in Samba's database): it
        # appends into the table the client believes it has alone. The guide says so.
        before = folder.header_count()
        status, out = while_polling(windows, lambda: folder.append(['INSIDE']))
        case.expect(status == 0 and folder.header_count() == before + 1,
                    'a server-side append beside a client\'s exclusive open: %d %s' % (status, out))
        case.note('server-side append while a client held FILELOG.DBF deny-all: status %d, '
                  'records %d -> %d' % (status, before, folder.header_count()))
        windows.close(held)
        # Our own exclusive open on the server (reindex) holds the open marker's byte exclusively;
        # that lock crosses, so a desk of ours, which takes the marker shared at every open, is
        # kept out.
        desk_dbf = desk.open('FILELOG.DBF')
        holder = subprocess.Popen([sys.executable, '-c', LOCAL_HOLDER, folder.dbf,
                                   str(xc.OPEN_MARKER)], stdout=subprocess.PIPE, text=True)
        holder.stdout.readline()
        case.expect(not desk.try_lock(desk_dbf, xc.OPEN_MARKER, exclusive=False),
                    'a client got the open marker shared beside a server-side exclusive open')
        holder.kill()
        holder.wait()
        windows.close_all()
        desk.close_all()


# --- never --------------------------------------------------------------------------------

def case_never(case, root):
    # posix locking = no: the client's header lock stays inside Samba; a server-side append
    # writes under it.
    folder, server = serving(os.path.join(root, 'posix'), share_lines(('posix locking', 'no')))
    with server:
        smb = client(server)
        dbf = smb.open('FILELOG.DBF')
        smb.try_lock(dbf, xc.HEADER_LOCK)
        status, out = while_polling(smb, lambda: folder.append(['UNDER']))
        case.expect(status == 0, 'posix locking = no: the append was refused (%s): the harm '
                    'this case shows is gone' % out)
        case.note('posix locking = no: a server-side append under the client\'s header lock: '
                  'status %d' % status)
        smb.close_all()
    # kernel share modes = yes: on this kernel every client open fails.
    folder, server = serving(os.path.join(root, 'ksm'), share_lines(('kernel share modes', 'yes')))
    with server:
        smb = client(server)
        try:
            smb.open('FILELOG.DBF')
            outcome = 'opened'
        except xc.SmbError as e:
            outcome = 'status 0x%08X' % e.status
        case.expect(outcome != 'opened', 'kernel share modes = yes: a client opened the table')
        case.note('kernel share modes = yes: a shared client open: ' + outcome)


CASES = {'rounds': case_rounds, 'caching': case_caching, 'locks': case_locks,
         'exclusive': case_exclusive, 'never': case_never}


def main():
    chosen = sys.argv[4:] or list(CASES)
    failed = []
    for name in chosen:
        case = Case(name)
        root = tempfile.mkdtemp(prefix='kvd-samba-')
        started = time.monotonic()
        print('%s:' % name, flush=True)
        try:
            CASES[name](case, root)
        except ss.CannotRun as e:
            print('SKIP: Samba cannot run here: %s' % e)
            shutil.rmtree(root, ignore_errors=True)
            return SKIP
        except Exception:
            case.faults.append(traceback.format_exc())
        for fault in case.faults:
            print('  FAIL: ' + fault)
        print('%s: %s (%.1f s)' % (name, 'FAILED' if case.faults else 'passed',
                                   time.monotonic() - started), flush=True)
        if case.faults:
            failed.append(name)
            print('  kept for a look: ' + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
