# An SMB2 client that behaves as a Windows xBase program on the shared file log: opens shared
# (deny none) or exclusive (deny all), asks for a lease or an oplock as a Windows client does,
# takes the FoxPro byte locks with SMB2 LOCK, appends records at the end counted by the file's
# size with the header's count under the header lock, and keeps a read cache while it holds
# read caching, as a Windows client may: a read from that cache misses what the server's own
# programs wrote unless the server broke the lease or oplock first.
import os
import select
import struct
import time

from impacket import smb3, smb3structs as s2
from impacket.nt_errors import STATUS_PENDING, STATUS_SUCCESS

HEADER_LOCK = 0x7FFFFFFE  # DBF header (append) lock; also the CDX's index lock
OPEN_MARKER = 0x7FFFFFFF  # our programs' share-mode byte
BREAK_MESSAGE_ID = 0xFFFFFFFFFFFFFFFF
LEASE_RWH = s2.SMB2_LEASE_READ_CACHING | s2.SMB2_LEASE_HANDLE_CACHING | s2.SMB2_LEASE_WRITE_CACHING
SHARE_ALL = s2.FILE_SHARE_READ | s2.FILE_SHARE_WRITE
STATUS_SHARING_VIOLATION = 0xC0000043
STATUS_LOCK_NOT_GRANTED = 0xC0000055
STATUS_FILE_LOCK_CONFLICT = 0xC0000054


def record_lock(recno):
    return HEADER_LOCK - recno


class Smb(smb3.SMB3):
    """impacket's SMB3 with the leasing capability offered, as Windows offers it, and the
    server's unsolicited oplock and lease breaks kept in a list instead of lost."""

    def __init__(self, *args, **kwargs):
        self.breaks = []
        super().__init__(*args, **kwargs)

    def sendSMB(self, packet):
        if packet['Command'] == s2.SMB2_NEGOTIATE:
            packet['Data']['Capabilities'] |= s2.SMB2_GLOBAL_CAP_LEASING
        return super().sendSMB(packet)

    def _read_one(self, timeout):
        data = self._NetBIOSSession.recv_packet(timeout)
        return s2.SMB2Packet(data.get_trailer())

    def recvSMB(self, packetID=None):
        pending = self._Connection['OutstandingResponses']
        while True:
            if packetID in pending:
                return pending.pop(packetID)
            packet = self._read_one(self._timeout)
            if packet['MessageID'] == BREAK_MESSAGE_ID and packet['Command'] == s2.SMB2_OPLOCK_BREAK:
                self.breaks.append(packet)
                continue
            if packet['Status'] == STATUS_PENDING and packet['Flags'] & s2.SMB2_FLAGS_ASYNC_COMMAND:
                continue  # an interim answer; the final one follows with the same id
            if packetID is None or packet['MessageID'] == packetID:
                if self._Connection['Dialect'] > s2.SMB2_DIALECT_002:
                    self._Connection['SequenceWindow'] += packet['CreditCharge'] - 1
                return packet
            pending[packet['MessageID']] = packet

    def poll(self):
        """Takes in whatever the server sent unasked (breaks) without waiting."""
        sock = self._NetBIOSSession.get_socket()
        while select.select([sock], [], [], 0)[0]:
            packet = self._read_one(self._timeout)
            if packet['MessageID'] == BREAK_MESSAGE_ID:
                self.breaks.append(packet)
            else:
                self._Connection['OutstandingResponses'][packet['MessageID']] = packet


class SmbError(Exception):
    def __init__(self, status, what):
        super().__init__('%s: status 0x%08X' % (what, status))
        self.status = status


class Handle:
    def __init__(self, client, name, file_id, oplock, lease_key, lease_state):
        self.client, self.name, self.file_id = client, name, file_id
        self.oplock, self.lease_key, self.lease_state = oplock, lease_key, lease_state
        self.cache = None  # the file's bytes while read caching is held
        self.breaks_seen = 0

    def read_caching(self):
        if self.oplock == s2.SMB2_OPLOCK_LEVEL_LEASE:
            return bool(self.lease_state & s2.SMB2_LEASE_READ_CACHING)
        return self.oplock in (s2.SMB2_OPLOCK_LEVEL_II, s2.SMB2_OPLOCK_LEVEL_EXCLUSIVE,
                               s2.SMB2_OPLOCK_LEVEL_BATCH)


class XbaseClient:
    def __init__(self, host, port, share, cache=True):
        self.smb = Smb(host, host, sess_port=port, timeout=30)
        self.smb.login('', '')
        self.tree = self.smb.connectTree(share)
        self.cache_enabled = cache
        self.handles = []
        self.stale_reads = []  # (what, cached, on the server)
        self.breaks = 0

    def close_all(self):
        for handle in list(self.handles):
            self.close(handle)

    # --- requests built here because impacket's own drop what the answer says ---
    def _request(self, command, data):
        packet = self.smb.SMB_PACKET()
        packet['Command'] = command
        packet['TreeID'] = self.tree
        packet['Data'] = data
        answer = self.smb.recvSMB(self.smb.sendSMB(packet))
        self.take_breaks()
        return answer

    def open(self, name, exclusive=False, caching=True, write=True):
        """Opens as a Windows program does: shared denies nobody, exclusive denies all; asks
        for a read-handle-write lease where the server offers leasing, else a batch oplock."""
        create = s2.SMB2Create()
        create['RequestedOplockLevel'] = s2.SMB2_OPLOCK_LEVEL_NONE
        create['ImpersonationLevel'] = s2.SMB2_IL_IMPERSONATION
        access = s2.FILE_READ_DATA | s2.FILE_READ_ATTRIBUTES
        if write:
            access |= s2.FILE_WRITE_DATA | s2.FILE_APPEND_DATA | s2.FILE_WRITE_ATTRIBUTES
        create['DesiredAccess'] = access
        create['FileAttributes'] = s2.FILE_ATTRIBUTE_NORMAL
        create['ShareAccess'] = 0 if exclusive else SHARE_ALL
        create['CreateDisposition'] = s2.FILE_OPEN
        create['CreateOptions'] = s2.FILE_NON_DIRECTORY_FILE
        create['NameLength'] = len(name) * 2
        create['Buffer'] = name.encode('utf-16le')
        lease_key = os.urandom(16)
        if caching and self.smb._Connection.get('SupportsFileLeasing'):
            create['RequestedOplockLevel'] = s2.SMB2_OPLOCK_LEVEL_LEASE
            lease = s2.SMB2_CREATE_REQUEST_LEASE()
            lease['LeaseKey'] = lease_key
            lease['LeaseState'] = LEASE_RWH
            context = s2.SMB2CreateContext()
            context['NameOffset'] = 16
            context['NameLength'] = 4
            context['DataOffset'] = 24
            context['DataLength'] = len(lease)
            context['Buffer'] = b'RqLs' + b'\0' * 4 + lease.getData()
            offset = 64 + s2.SMB2Create.SIZE + len(create['Buffer'])
            pad = (8 - offset % 8) % 8
            create['Buffer'] += b'\0' * pad
            create['CreateContextsOffset'] = offset + pad
            create['CreateContextsLength'] = len(context.getData())
            create['Buffer'] += context.getData()
        elif caching:
            create['RequestedOplockLevel'] = s2.SMB2_OPLOCK_LEVEL_BATCH
        answer = self._request(s2.SMB2_CREATE, create)
        if answer['Status'] != STATUS_SUCCESS:
            raise SmbError(answer['Status'], 'open ' + name)
        body = s2.SMB2Create_Response(answer['Data'])
        lease_state = 0
        if body['OplockLevel'] == s2.SMB2_OPLOCK_LEVEL_LEASE:
            lease_state = self._granted_lease(answer['Data'], body)
        handle = Handle(self, name, body['FileID'].getData(), body['OplockLevel'], lease_key,
                        lease_state)
        self.smb._Session['OpenTable'][handle.file_id] = dict(smb3.OPEN, FileID=body['FileID'])
        self.handles.append(handle)
        return handle

    @staticmethod
    def _granted_lease(data, body):
        at = body['CreateContextsOffset'] - 64
        end = at + body['CreateContextsLength']
        while at < end:
            following, name_off, name_len, _, data_off, data_len = struct.unpack_from(
                '<LHHHHL', data, at)
            if data[at + name_off:at + name_off + name_len] == b'RqLs':
                return struct.unpack_from('<L', data, at + data_off + 16)[0]
            if not following:
                break
            at += following
        return 0

    def close(self, handle):
        close = s2.SMB2Close()
        close['FileID'] = handle.file_id
        self._request(s2.SMB2_CLOSE, close)
        self.handles.remove(handle)
        del self.smb._Session['OpenTable'][handle.file_id]

    # --- breaks: acknowledged at once, as a client with nothing unwritten does ---
    def take_breaks(self):
        self.smb.poll()
        while self.smb.breaks:
            self._answer_break(self.smb.breaks.pop(0))

    def _answer_break(self, packet):
        self.breaks += 1
        data = packet['Data']
        if struct.unpack_from('<H', data)[0] == 44:  # a lease break
            self._answer_lease_break(s2.SMB2LeaseBreakNotification(data))
            return
        note = s2.SMB2OplockBreakNotification(data)
        for handle in self.handles:
            if handle.file_id == note['FileID'].getData():
                handle.oplock, handle.cache = note['OplockLevel'], None
                handle.breaks_seen += 1
                ack = s2.SMB2OplockBreakAcknowledgment()
                ack['OplockLevel'] = note['OplockLevel']
                ack['FileID'] = note['FileID'].getData()
                self._request(s2.SMB2_OPLOCK_BREAK, ack)

    def _answer_lease_break(self, note):
        for handle in self.handles:
            if handle.lease_key == note['LeaseKey']:
                handle.lease_state, handle.cache = note['NewLeaseState'], None
                handle.breaks_seen += 1
        if note['Flags'] & s2.SMB2_NOTIFY_BREAK_LEASE_FLAG_ACK_REQUIRED:
            ack = s2.SMB2LeaseBreakAcknowledgement()
            ack['LeaseKey'] = note['LeaseKey']
            ack['LeaseState'] = note['NewLeaseState']
            self._request(s2.SMB2_OPLOCK_BREAK, ack)

    # --- byte locks ---
    def try_lock(self, handle, offset, exclusive=True):
        element = s2.SMB2_LOCK_ELEMENT()
        element['Offset'], element['Length'] = offset, 1
        element['Flags'] = ((s2.SMB2_LOCKFLAG_EXCLUSIVE_LOCK if exclusive else
                             s2.SMB2_LOCKFLAG_SHARED_LOCK) | s2.SMB2_LOCKFLAG_FAIL_IMMEDIATELY)
        return self._lock_request(handle, element)

    def lock(self, handle, offset, exclusive=True, budget=10.0):
        """Retries as xBase programs do (REPROCESS); False when the budget ran out."""
        deadline = time.monotonic() + budget
        while not self.try_lock(handle, offset, exclusive):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.002)
        return True

    def unlock(self, handle, offset):
        element = s2.SMB2_LOCK_ELEMENT()
        element['Offset'], element['Length'] = offset, 1
        element['Flags'] = s2.SMB2_LOCKFLAG_UNLOCK
        if not self._lock_request(handle, element):
            raise SmbError(0, 'unlock at 0x%X' % offset)

    def _lock_request(self, handle, element):
        request = s2.SMB2Lock()
        request['FileID'] = handle.file_id
        request['LockCount'] = 1
        request['Locks'] = element.getData()
        answer = self._request(s2.SMB2_LOCK, request)
        if answer['Status'] in (STATUS_LOCK_NOT_GRANTED, STATUS_FILE_LOCK_CONFLICT):
            return False
        if answer['Status'] != STATUS_SUCCESS:
            raise SmbError(answer['Status'], 'lock at 0x%X' % element['Offset'])
        return True

    # --- data, through the cache while read caching is held ---
    def _server_size(self, handle):
        info = self.smb.queryInfo(self.tree, handle.file_id)
        self.take_breaks()
        return struct.unpack_from('<q', info, 8)[0]

    def _server_read(self, handle, offset, length):
        if length <= 0:
            return b''
        data = self.smb.read(self.tree, handle.file_id, offset, length)
        self.take_breaks()
        return data

    def _cached(self, handle):
        self.take_breaks()
        if not (self.cache_enabled and handle.read_caching()):
            return None
        if handle.cache is None:
            handle.cache = bytearray(self._server_read(handle, 0, self._server_size(handle)))
        return handle.cache

    def size(self, handle):
        cache = self._cached(handle)
        size = len(cache) if cache is not None else self._server_size(handle)
        if cache is not None:
            truth = self._server_size(handle)
            if truth != size:
                self.stale_reads.append(('size of ' + handle.name, size, truth))
        return size

    def read(self, handle, offset, length):
        cache = self._cached(handle)
        if cache is None:
            return self._server_read(handle, offset, length)
        data = bytes(cache[offset:offset + length])
        truth = self._server_read(handle, offset, length)
        if truth != data:
            self.stale_reads.append(('%d bytes at %d of %s' % (length, offset, handle.name),
                                     len(data), len(truth)))
        return data

    def write(self, handle, offset, data):
        self.smb.write(self.tree, handle.file_id, data, offset, len(data))
        self.take_breaks()
        if handle.cache is not None:  # written through; the cache keeps what was written
            cache = handle.cache
            if len(cache) < offset + len(data):
                cache.extend(b'\0' * (offset + len(data) - len(cache)))
            cache[offset:offset + len(data)] = data
