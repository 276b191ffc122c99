# -*- coding: utf-8 -*-
# The options that the kelvaro.lan modules share, documented once.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    # Where and how long every module that searches listens.
    SEARCH = r'''
options:
  interface:
    description:
      - Search (and write) through these network interfaces of the managed host only.
      - By default every up IPv4 interface that can broadcast is used.
    type: list
    elements: str
  timeout:
    description:
      - Milliseconds to listen for answers to each search; kelvaro-cli's default is 1000.
    type: int
'''

    # How hard every module that writes tries.
    RETRIES = r'''
options:
  retries:
    description:
      - Write a device again up to this many times while it does not report its new values;
        kelvaro-cli's default is 2.
    type: int
'''

    # The address-mode switches of a write, as Ansible booleans.
    SWITCHES = r'''
options:
  dhcp:
    description:
      - Whether the device asks a DHCP server for its address after its next reboot. Left out,
        the device keeps its own setting and kelvaro-cli is not told, so that a kelvaro-cli
        without the switches still runs the task.
      - An Ansible boolean; C(on) and C(off) are taken too.
    type: bool
  autoip:
    description:
      - Whether the device falls back to a link-local address after its next reboot. Left out,
        the device keeps its own setting.
    type: bool
  ip_gleaning:
    description:
      - Whether the device takes its address from the first ICMP echo sent to it after its next
        reboot. Left out, the device keeps its own setting.
    type: bool
'''
