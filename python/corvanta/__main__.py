"""`python -m corvanta`: the command line (`corvanta solve`, `corvanta map`,
`corvanta demo`)."""

import sys

from corvanta._start import main

if __name__ == "__main__":
    sys.exit(main())
