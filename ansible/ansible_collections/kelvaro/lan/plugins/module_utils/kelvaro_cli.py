# -*- coding: utf-8 -*-
# What the kelvaro.lan modules share: finding kelvaro-cli on the managed host, running it with an
# argument list (never through a shell), reading its JSON, and turning its stderr into the task's
# message. The modules do no network work of their own: kelvaro-cli searches and writes.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re

CLI = 'kelvaro-cli'

# kelvaro-cli's exit statuses.
EXIT_SUCCESS = 0
EXIT_NOT_FOUND = 1
EXIT_REFUSED = 2
EXIT_NOT_SENT = 3
EXIT_NOT_VERIFIED = 4

# The spellings kelvaro-cli takes: six pairs of hex digits, either case, all joined by ':' or
# all by '-'.
_MAC = re.compile(r'^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(?:\1[0-9A-Fa-f]{2}){4}$')

_WARNING = re.compile(r'^kelvaro-cli(?: [a-z]+)?: warning: ')
# Progress lines (printed with --verbose): "kelvaro-cli: searching for 1000 ms...".
_PROGRESS = re.compile(r'^kelvaro-cli(?: [a-z]+)?: .*\.\.\.$')

# The address-mode switches, as the modules name them and as kelvaro-cli's options and plan
# columns name them.
SWITCHES = (('dhcp', 'dhcp'), ('autoip', 'autoip'), ('ip_gleaning', 'ip-gleaning'))

# kelvaro-cli's words for its own options, as the task's options say them: a message tells the
# playbook's author what to write in the task.
_MODULE_WORDS = (
    ('--force writes it all the same', 'force: true writes it all the same'),
    ('--force undoes it all the same', 'force: true undoes it all the same'),
    ("'kelvaro-cli search' lists the devices that do",
     'kelvaro.lan.device_info lists the devices that do'),
    ("'kelvaro-cli history' lists the writes", 'the journal lists the writes'),
    ('name one with --interface', 'name one with the option interface'),
    ('(--no-verify)', '(verify: false)'),
    ('longer --timeout', 'longer timeout'),
    ('more --retries', 'more retries'),
)


def in_module_words(text):
    """kelvaro-cli's message with its option names replaced by the module's."""
    if not text:
        return text
    for cli, module in _MODULE_WORDS:
        text = text.replace(cli, module)
    return text


def normalize_mac(text):
    """The MAC address as kelvaro-cli prints it (00-1A-2B-3C-4D-5E), or None for a spelling that
    kelvaro-cli does not take."""
    if not isinstance(text, str) or not _MAC.match(text):
        return None
    return text.replace(':', '-').upper()


def search_argument_spec():
    """Options of every module that searches: where and how long."""
    return dict(
        interface=dict(type='list', elements='str'),
        timeout=dict(type='int'),
    )


def search_arguments(params):
    """kelvaro-cli's options for the search options. Every value is joined to its option with '=',
    so that no value can be read as an option of its own."""
    arguments = ['--interface=' + name for name in params.get('interface') or []]
    if params.get('timeout') is not None:
        arguments.append('--timeout=%d' % params['timeout'])
    return arguments


class KelvaroCli(object):
    """kelvaro-cli on the managed host. A host without it fails the task with what to install."""

    def __init__(self, module):
        self.module = module
        self.path = module.get_bin_path(CLI)
        if not self.path:
            module.fail_json(msg='%s is not on this host: install the kelvaro-cli package' % CLI)

    def run(self, arguments, data=None):
        """Runs kelvaro-cli with the arguments (and `data` on its stdin); returns (rc, parsed JSON
        or None, stdout, stderr). Its warnings become the task's warnings."""
        # The arguments are the task's values, passed as they are: run_command would otherwise
        # expand '~' and '$NAME' in them from the managed host's environment.
        rc, out, err = self.module.run_command([self.path] + arguments, data=data,
                                               binary_data=data is not None,
                                               expand_user_and_vars=False)
        for line in err.splitlines():
            if _WARNING.match(line):
                self.module.warn(_WARNING.sub('', line))
        try:
            parsed = json.loads(out)
        except ValueError:
            parsed = None
        return rc, parsed, out, err


def write_argument_spec(verify=True):
    """Options of every module that writes: retries, force and, where it can be left out, the
    verification."""
    spec = dict(
        retries=dict(type='int'),
        force=dict(type='bool', default=False),
    )
    if verify:
        spec['verify'] = dict(type='bool', default=True)
    return spec


def write_arguments(params):
    """kelvaro-cli's options for the write options."""
    arguments = []
    if params.get('retries') is not None:
        arguments.append('--retries=%d' % params['retries'])
    if params.get('force'):
        arguments.append('--force')
    if not params.get('verify', True):
        arguments.append('--no-verify')
    return arguments


def error_message(err, fallback):
    """kelvaro-cli's own message for a failure: its stderr less the warnings (which the task shows
    as warnings) and the progress lines, else the whole stderr, else the fallback."""
    lines = [line.strip() for line in err.splitlines() if line.strip()]
    errors = [line for line in lines if not _WARNING.match(line) and not _PROGRESS.match(line)]
    return in_module_words('\n'.join(errors or lines)) or fallback


def run_id(records):
    """The journal run of a write of many rows, from the records' run_id; None when no row was
    journalled (a dry run, nothing sent)."""
    for record in records or []:
        if isinstance(record, dict) and record.get('run_id'):
            return record['run_id']
    return None


def switch_argument_spec():
    """The address-mode switches a write may set, as Ansible booleans (true/false, yes/no and
    on/off alike); left out, the device keeps its own."""
    return dict((switch[0], dict(type='bool')) for switch in SWITCHES)


def switch_values(params):
    """The switches given, name to 'on' or 'off' (kelvaro-cli's words, and the diff's)."""
    return dict((switch[0], _on_off(params[switch[0]])) for switch in SWITCHES
                if params.get(switch[0]) is not None)


def switch_arguments(params):
    """kelvaro-cli's options for the switches given, and only for those, so that a kelvaro-cli
    without them still runs every task that leaves them out."""
    values = switch_values(params)
    return ['--%s=%s' % (option, values[name]) for name, option in SWITCHES if name in values]


# The search keys of a device's after-reboot switches, by the name a write gives each.
_SWITCH_KEYS = dict(dhcp='dhcp_after_reboot', autoip='auto_ip_after_reboot',
                    ip_gleaning='ip_gleaning_after_reboot')


def _on_off(value):
    if value is None:
        return None
    return 'on' if value else 'off'


def after_reboot(device, switches=()):
    """A device's after-reboot address, mask and gateway, and the switches named, as the diffs and
    results show them; None for a device not found."""
    if not device:
        return None
    values = dict(ip=device.get('after_reboot_ip'), mask=device.get('after_reboot_mask'),
                  gateway=device.get('after_reboot_gateway'))
    for name in switches:
        values[name] = _on_off(device.get(_SWITCH_KEYS[name]))
    return values


def requested(before, ip, mask, gateway, switches):
    """The after-reboot values a write asks for (switches: name to 'on'/'off'); what it leaves
    out, the device keeps."""
    after = dict(before or {})
    after.update(ip=ip, mask=mask)
    if gateway:
        after['gateway'] = gateway
    after.update(switches)
    return after


# Results of a row that end well; any other leaves its row not done.
ROW_DONE = ('verified', 'written', 'unchanged', 'would_write')
# Results whose row was (or in check mode would be) written.
ROW_WRITTEN = ('verified', 'written', 'would_write')


def device_entry(record, switches=None):
    """One row's entry in the task's devices: the device's after-reboot values before and after
    (as verified after a verified write; as requested for a dry run or a write without
    verification; as last seen otherwise) and the message of its result. switches: the row's
    requested switches, name to 'on' or 'off'."""
    result = record.get('result')
    device = record.get('device')
    verified = record.get('verified_device')
    wanted = switches or {}
    before = after_reboot(device, wanted)
    if verified:
        after = after_reboot(verified, wanted)
    elif result in ROW_WRITTEN and before is not None:
        after = requested(before, record.get('ip'), record.get('mask'), record.get('gateway'),
                          wanted)
    else:
        after = before
    detail = record.get('detail')
    entry = dict(
        mac=record.get('mac'),
        ip=record.get('ip'),
        result=result,
        journal_id=record.get('journal_id'),
        writes=record.get('writes') or 0,
        before=before,
        after=after,
        msg='%s: %s' % (result, in_module_words(detail)) if detail else result,
    )
    if 'undoes' in record:
        entry['undoes'] = record['undoes']
    return entry


# The order in which a summary names a row's values.
_SHOWN = ('ip', 'mask', 'gateway', 'dhcp', 'autoip', 'ip_gleaning')


def change_text(before, after):
    """A row's after-reboot values as a person reads a change: each changed value as
    'old → new', the others as they are ("ip 198.18.0.11 → 198.18.0.51, mask 255.255.255.0")."""
    parts = []
    for name in _SHOWN:
        if name not in before and name not in after:
            continue
        old, new = before.get(name), after.get(name)
        if old == new:
            parts.append('%s %s' % (name, old if old is not None else '-'))
        else:
            parts.append('%s %s → %s' % (name, '-' if old is None else old,
                                         '-' if new is None else new))
    return ', '.join(parts)


def summary_lines(entries, run, check_mode, what):
    """The task's result for a person, one line each: the count of devices found and of rows
    changed, unchanged and failed; each row with its result and its change; the journal run."""
    written = [e for e in entries if e['result'] in ROW_WRITTEN]
    failed = [e for e in entries if e['result'] not in ROW_DONE]
    found = [e for e in entries if e['before']]
    lines = ['%d device(s) found; %s of %d: %d %s, %d unchanged, %d failed' % (
        len(found), what, len(entries), len(written), 'to change' if check_mode else 'changed',
        len(entries) - len(written) - len(failed), len(failed))]
    for e in entries:
        if e['result'] not in ROW_DONE:
            shown = 'FAILED: ' + e['msg']
        elif e['result'] in ROW_WRITTEN and e['before'] and e['after']:
            shown = '%s: %s' % (e['result'], change_text(e['before'], e['after']))
        else:
            shown = e['result']
        lines.append('%s %s: %s' % (e['mac'], e['ip'], shown))
    if run:
        lines.append('journal run %s (kelvaro.lan.undo with kelvaro_undo_run=%s undoes it)'
                     % (run, run))
    return lines


def finish(module, entries, run, what, summary=None):
    """Ends a task of many rows: fails it, after every row was tried, when any row is not done,
    naming each such row and why. changed is true whenever a write left the host, failed or not
    (in check mode: whenever a row would be written). With `summary` (what the rows are, 'plan'),
    the result carries the summary lines for a person."""
    changed = any(e['writes'] > 0 for e in entries)
    if module.check_mode:
        changed = changed or any(e['result'] == 'would_write' for e in entries)
    result = dict(changed=changed, run_id=run, devices=entries)
    if summary:
        result['summary'] = summary_lines(entries, run, module.check_mode, summary)
    if module._diff:
        result['diff'] = [dict(before_header=e['mac'], after_header=e['mac'],
                               before=e['before'], after=e['after'])
                          for e in entries if e['result'] in ROW_WRITTEN and e['before']]
    failed = [e for e in entries if e['result'] not in ROW_DONE]
    if failed:
        module.fail_json(msg='%s: %d of %d row(s) not done: %s' % (
            what, len(failed), len(entries), '; '.join('%s: %s' % (e['mac'], e['msg'])
                                                       for e in failed)), **result)
    module.exit_json(**result)
