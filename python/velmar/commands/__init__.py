"""The commands of ``python3 -m velmar``, one module each (see :mod:`velmar.cli`)."""
