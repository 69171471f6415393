"""`python -m corvanta`: the command line (`corvanta solve`, `corvanta demo`)."""

import sys

from corvanta.cli import main

if __name__ == "__main__":
    sys.exit(main())
