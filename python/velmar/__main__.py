"""``python3 -m velmar COMMAND ...``: see :mod:`velmar.cli`."""

import sys

from .cli import main

sys.exit(main())
