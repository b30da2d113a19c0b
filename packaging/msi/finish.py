#!/usr/bin/python3
"""Adds to an MSI that wixl wrote what wixl cannot write itself.

- The summary information: wixl writes the time of the build as the creation
  and last-saved times, and a random package code (the summary's revision
  number). This sets the times to EPOCH and the package code to CODE, which
  steps/msi.cmake derives from the package's contents, so that two builds of
  the same contents give the same bytes.
- The install folder on the system PATH: wixl has no Environment element, so
  this adds the Environment table row that Windows Installer itself acts on.
  It appends the folder to the machine's PATH when COMPONENT is installed and
  takes it out again when COMPONENT is removed, leaving the rest as it was.

Usage: finish.py MSI EPOCH CODE COMPONENT
"""
import sys

# libmsi's Python binding comes in two Debian packages; without either, say
# which, in one line, rather than end in a traceback.
try:
    import gi

    gi.require_version("Libmsi", "1.0")
    from gi.repository import Libmsi
except (ImportError, ValueError):
    sys.exit("the MSI build needs libmsi's Python binding (Debian: gir1.2-libmsi-1.0 python3-gi)")

# FILETIME counts 100 ns steps from 1601-01-01, 134774 days before 1970.
FILETIME_1970 = 134774 * 86400

# "=" sets the variable on install, "-" removes what was set on uninstall, "*"
# makes it the machine's, not the user's; "[~];" before the value appends it
# to what is there. The standard actions run in their standard places.
ENVIRONMENT = [
    "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, "
    "`Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, "
    "`Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)",
    "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) "
    "VALUES ('PATH', '=-*PATH', '[~];[INSTALLDIR]', ?)",
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
    "VALUES ('RemoveEnvironmentStrings', 3300)",
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
    "VALUES ('WriteEnvironmentStrings', 5200)",
]


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip().splitlines()[-1])
    path, epoch, code, component = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    db = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, None)

    for sql in ENVIRONMENT:
        record = None
        if "?" in sql:
            record = Libmsi.Record.new(1)
            record.set_string(1, component)
        Libmsi.Query.new(db, sql).execute(record)

    info = Libmsi.SummaryInfo.new(db, 2**31 - 1)
    filetime = (epoch + FILETIME_1970) * 10_000_000
    info.set_filetime(Libmsi.Property.CREATED_TM, filetime)
    info.set_filetime(Libmsi.Property.LASTSAVED_TM, filetime)
    info.set_string(Libmsi.Property.UUID, code)
    info.save(db)
    db.commit()


if __name__ == "__main__":
    main()
