select
    id as payment_id,
    order_id,
    method as payment_method,
    
    round(cast(amount_cents as numeric) / 100, 2)
 as amount,
    status = 'success' as succeeded
from RAW.payments.transactions
