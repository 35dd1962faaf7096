; tamix.ctl - upgrade a caller whose voice phone is the keyword
Field    = 1        ; 1 voice phone, 2-4 address lines, 5 data phone, 6 location
Flags    = A1 B3 D8 ; flags to add
Security = 50       ; the new security level
Group    = 3        ; the new user group
Blank    = ja       ; empty the compared field afterwards
Keyword  = 0815
