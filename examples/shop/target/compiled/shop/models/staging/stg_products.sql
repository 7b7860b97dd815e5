select
    id as product_id,
    name as product_name,
    category,
    
    round(cast(price_cents as numeric) / 100, 2)
 as price
from RAW.shop.product_catalogue
