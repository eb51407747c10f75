# Read by cpack before it installs the components into its staging folders:
# the install rules then leave /etc alone (the packages' maintainer scripts
# seed it on the computer instead).
set(ENV{RAVELO_INSTALL_FOR_PACKAGE} 1)
