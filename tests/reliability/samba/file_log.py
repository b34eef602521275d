# What a Windows xBase program does to FILELOG.DBF and FILELOG.CDX through the share, over
# XbaseClient: an append as FoxPro makes one (header lock, the count from the file's size, the
# new record's lock, the record and the end marker, the header's count, unlocks), a seek's
# shared index lock, and an exclusive open (deny all) such as a REINDEX or PACK takes.
import datetime
import struct
import time

from xbase_client import HEADER_LOCK, SmbError, STATUS_SHARING_VIOLATION, record_lock

END_OF_FILE = b'\x1a'


def record_bytes(name, day='20260101'):
    """A FILELOG.DBF record: not deleted, DATE, FILENAME C(25), FILCREATED C(8), COPIED C(3)."""
    return b' ' + day.encode() + name.encode().ljust(25) + day.encode() + b'YES'


class FileLogProgram:
    def __init__(self, client):
        self.client = client
        self.dbf = self.cdx = None
        self.appended = []  # names whose append completed (acknowledged)
        self.exclusive_holds = 0
        self.changed_while_exclusive = []  # (size when opened, size when closed)

    def open_shared(self):
        self.dbf = self.client.open('FILELOG.DBF')
        self.cdx = self.client.open('FILELOG.CDX')

    def close(self):
        for handle in (self.dbf, self.cdx):
            if handle is not None:
                self.client.close(handle)
        self.dbf = self.cdx = None

    def layout(self):
        header = self.client.read(self.dbf, 0, 12)
        count, header_length, record_length = struct.unpack_from('<IHH', header, 4)
        return count, header_length, record_length

    def append(self, name, index_lock=False):
        """False when the header lock was not granted within the budget (nothing written)."""
        client, dbf = self.client, self.dbf
        if not client.lock(dbf, HEADER_LOCK):
            return False
        try:
            _, header_length, record_length = self.layout()
            count = (client.size(dbf) - header_length) // record_length
            recno = count + 1
            if not client.lock(dbf, record_lock(recno)):
                return False
            client.write(dbf, header_length + count * record_length,
                         record_bytes(name) + END_OF_FILE)
            today = datetime.date.today()
            client.write(dbf, 1, bytes([today.year - 1900, today.month, today.day]) +
                         struct.pack('<I', recno))
            client.unlock(dbf, record_lock(recno))
        finally:
            client.unlock(dbf, HEADER_LOCK)
        if index_lock:  # as if it keyed the record: the index lock held a moment
            if client.lock(self.cdx, HEADER_LOCK):
                time.sleep(0.003)
                client.unlock(self.cdx, HEADER_LOCK)
        self.appended.append(name)
        return True

    def seek(self):
        """A seek's read of the index under the shared index lock."""
        if self.client.lock(self.cdx, HEADER_LOCK, exclusive=False):
            self.client.read(self.cdx, 0, 1024)
            self.client.unlock(self.cdx, HEADER_LOCK)

    def hold_exclusively(self, seconds):
        """Opens both files deny-all (after closing its own shared opens) for `seconds`, reading
        the table's size at both ends: a change means someone wrote into a table this program
        had alone. Reopens shared after."""
        self.close()
        deadline = time.monotonic() + 5
        while True:
            try:
                dbf = self.client.open('FILELOG.DBF', exclusive=True)
                break
            except SmbError as e:
                if e.status != STATUS_SHARING_VIOLATION or time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        cdx = self.client.open('FILELOG.CDX', exclusive=True)
        before = self.client._server_size(dbf)
        time.sleep(seconds)
        after = self.client._server_size(dbf)
        self.client.close(cdx)
        self.client.close(dbf)
        self.exclusive_holds += 1
        if after != before:
            self.changed_while_exclusive.append((before, after))
        self.open_shared()

    def names_seen(self):
        """Every FILENAME the program reads through its handle (its cache while it may use one)."""
        count, header_length, record_length = self.layout()
        size = self.client.size(self.dbf)
        records = max(count, (size - header_length) // record_length)
        data = self.client.read(self.dbf, header_length, records * record_length)
        return [data[at + 9:at + 34].decode().rstrip()
                for at in range(0, len(data) - record_length + 1, record_length)]
