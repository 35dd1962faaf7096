Field = 6
Flags = C2
Security = $64
Group = 1
Blank = nein
Keyword = HAMBURG
